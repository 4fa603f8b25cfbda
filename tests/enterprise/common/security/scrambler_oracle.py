#!/usr/bin/env python3
"""Independent oracle of the secured-file store's formats.

  check SECMETA SECDATA VALUE SEED KEY IV   unscrambles the meta record the
        store wrote, checks its header, JSON and MD5 text, and derives the
        expected sessional data byte for byte; prints "ok" when it matches
  make DIR NAME VALUE SEED KEY IV           writes a store from the seed bytes
        0x00..0x7F; prints the SHA-256 of its meta record

SEED is the build's scrambled default seed in hexadecimal. Exit 77 when the
Blowfish module is missing. Blowfish comes from pycryptodome, AES from the
openssl command, digests from hashlib.
"""
import base64
import hashlib
import json
import os
import struct
import subprocess
import sys

try:
    from Cryptodome.Cipher import Blowfish
except ImportError:
    try:
        from Crypto.Cipher import Blowfish
    except ImportError:
        print("pycryptodome is not installed")
        sys.exit(77)

MAGIC = 0xFFABCDEF


def blowfish(data, key, iv, encrypt):
    cipher = Blowfish.new(key.encode() + b"\0", Blowfish.MODE_CFB, iv=iv.encode(), segment_size=64)
    return cipher.encrypt(data) if encrypt else cipher.decrypt(data)


def md5_text(data):
    d = hashlib.md5(data).digest()
    first, second, third = struct.unpack("<IHH", d[:8])
    return "%08X-%04X-%04X-%s-%s" % (first, second, third, d[8:10].hex().upper(), d[10:].hex().upper())


def openssl(args, data):
    return subprocess.run(["openssl", "enc"] + args, input=data, stdout=subprocess.PIPE, check=True).stdout


def container(method, part1, part2):
    return struct.pack("<IIIII", MAGIC, 20, len(part1), len(part2), method) + part1 + part2


def sessional_data(seed, value, default_seed):
    m = hashlib.md5(seed + default_seed).digest()
    s = hashlib.sha256(seed + default_seed + m).digest()
    iv1 = openssl(["-aes-256-ecb", "-nopad", "-K", s.hex()], m)
    key = openssl(["-aes-256-cbc", "-nopad", "-K", s.hex(), "-iv", iv1.hex()], s)
    iv = key[16:32]
    plain = struct.pack("<I", len(value) & 0xFFFFFFFF) + bytes(12) + value
    ciphertext = openssl(["-aes-256-cbc", "-K", key.hex(), "-iv", iv.hex()], plain)
    record = json.dumps({"MD5": md5_text(ciphertext)}, separators=(",", ":")).encode()
    return container(3, base64.b64encode(record), ciphertext)


def main():
    command = sys.argv[1]
    if command == "check":
        secmeta, secdata, value, seed_hex, key, iv = sys.argv[2:8]
        default_seed = blowfish(bytes.fromhex(seed_hex), key, iv, False)
        meta = blowfish(open(secmeta, "rb").read(), key, iv, False)
        magic, header, length1, length2, method = struct.unpack("<IIIII", meta[:20])
        if (magic, header, method, length2) != (MAGIC, 20, 0, 128) or 20 + length1 + length2 != len(meta):
            sys.exit("bad meta header %r" % ((magic, header, length1, length2, method),))
        text = base64.b64decode(meta[20:20 + length1], validate=True)
        record = json.loads(text)
        seed = meta[20 + length1:]
        if list(record) != ["MD5", "Key"] or record["MD5"] != md5_text(seed):
            sys.exit("bad meta record %r" % text)
        expected = sessional_data(seed, open(value, "rb").read(), default_seed)
        actual = open(secdata, "rb").read()
        if actual != expected:
            sys.exit("sessional data differs: %d bytes, expected %d" % (len(actual), len(expected)))
        print("ok")
    elif command == "make":
        directory, name, value, seed_hex, key, iv = sys.argv[2:8]
        default_seed = blowfish(bytes.fromhex(seed_hex), key, iv, False)
        seed = bytes(range(128))
        record = '{"MD5":"%s","Key":"%s"}' % (md5_text(seed), name)
        meta = blowfish(container(0, base64.b64encode(record.encode()), seed), key, iv, True)
        base = os.path.join(directory, name)
        for suffix, data in ((".secmeta", meta), (".secdata", sessional_data(seed, open(value, "rb").read(), default_seed)),
                             (".seclock", b"")):
            with open(base + suffix, "wb") as f:
                f.write(data)
            os.chmod(base + suffix, 0o600)
        print(hashlib.sha256(meta).hexdigest())
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()

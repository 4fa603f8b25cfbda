// The security core's start-up, entry points and sessions. Each case runs in
// a forked child: the core initialises once per process.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <climits>

#include "enterprise/common/security/client/init.h"
#include "enterprise/common/security/core/impl/scrambler_meta.h"
#include "enterprise/common/security/core/security_core.h"
#include "tests/enterprise/common/security/security_test_support.h"

namespace {

// Two tags with different places and line numbers, so that the refused second start-up can be seen
// to quote the ids of both and in the right roles.
const Common::ErrorLocation kFirst = Common::MakeErrorLocation("tests/first", "First", 10);
const Common::ErrorLocation kSecond = Common::MakeErrorLocation("tests/second", "Second", 20);

// Prints lower-case digits without leading zeros, as the core's message does. The longest result
// is "0x", 16 digits and the terminator, 19 bytes, which fits the 24.
std::string Hex(std::uint64_t v) {
  char text[24];
  snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

// A scrambled session-meta record over `seed` with the key name.
std::string MetaRecord(const std::string& seed, const std::string& key = "MOK") {
  // The MD5 covers the raw seed, so a record whose seed and digest disagree cannot come from here.
  // Only the seed and the key name vary between callers.
  const std::string json = "{\"MD5\":\"" + Scrambler::Md5Text(seed.data(), seed.size()) + "\",\"Key\":\"" + key + "\"}";
  // The JSON is base64-encoded before it is packed beside the raw seed, and the whole container is
  // scrambled last. Opening a session has to undo these steps in the reverse order.
  const Core::SizedBuffer container =
      Scrambler::BuildEncryptedData(0, Scrambler::EncodeBase64Buffer(Buffer(json)), Buffer(seed));
  return Bytes(Scrambler::BlowfishCfbCrypt(container.data.get(), container.size, Scrambler::Direction::Encrypt));
}

// Hands the core's error out-parameter back as the return value. `id` and `key` go straight to the
// core, so a caller can preset them and see whether a failed call changed them.
Common::Error Open(const std::string& meta, std::uint32_t& id, Common::UString& key) {
  Common::Error error;
  SecurityCoreOpenSession(reinterpret_cast<const unsigned char*>(meta.data()), meta.size(), id, key, error);
  return error;
}

}  // namespace

// A second start-up is refused, not ignored. The message quotes the id of the refused tag first
// and that of the tag in force second.
TEST(SecurityCore, SecondInitializeNamesBothTags) {
  EXPECT_EQ(InChild([] {
              Checks c;
              c.Expect(Security::Initialize(kFirst).IsEmpty(), "first Initialize");
              const Common::Error second = Security::Initialize(kSecond);
              c.Equal(ErrorCodeText(second), std::string("0x26A0003"), "code");
              c.Equal(Narrow(second.GetText()),
                      "Security subsystem is already intialized, query tag: '" + Hex(kSecond.id) +
                          "', ititialization tag: '" + Hex(kFirst.id) + "'.",
                      "text");
              // The first start-up stays in force.
              Core::SizedBuffer bytes;
              // A fresh error object, so the refusal above cannot be mistaken for the outcome of
              // this call.
              Common::Error error;
              SecurityCoreRandBytes(16, bytes, error);
              c.Expect(error.IsEmpty() && bytes.size == 16, "random bytes after start-up");
              return c.failures;
            }),
            "");
}

// Goes through the integer entry points, where a failure shows only as -1 and its details have to
// be fetched as a serialized error chain. The fetch also clears the stored error.
TEST(SecurityCore, LastErrorBlobIsHandedOutOnce) {
  EXPECT_EQ(InChild([] {
              Checks c;
              unsigned char* blob = nullptr;
              std::uint32_t size = 0;
              c.Equal(SecurityCoreInitialize(5, 0), 0, "first");
              SecurityCoreGetLastError(&blob, &size);
              c.Expect(blob == nullptr, "no blob after success");
              // A different non-zero tag is refused just as the same one would be: what counts is
              // that tag 5 has already started the core.
              c.Equal(SecurityCoreInitialize(6, 0), -1, "second");
              SecurityCoreGetLastError(&blob, &size);
              c.Expect(blob != nullptr && size > 13, "blob after failure");
              // The size check above is only a lower bound; reading the chain back is what shows
              // that the blob is whole.
              const Common::Error error = Common::DeserializeErrorChain(blob, size);
              // The caller owns the blob and frees it with delete[]. The error is read after this,
              // so it must not point into the freed bytes.
              delete[] blob;
              c.Equal(ErrorCodeText(error), std::string("0x26A0003"), "blob's code");
              // The pointer dangles after the delete. Without this reset, a fetch that leaves its
              // arguments alone would look like a second blob.
              blob = nullptr;
              SecurityCoreGetLastError(&blob, &size);
              c.Expect(blob == nullptr, "second fetch finds nothing");
              return c.failures;
            }),
            "");
}

// Walks one process through its states in order: not started, started with tag 0, then started
// with a real tag. The length checks come last because an uninitialised core answers 0x26A0002
// even for a good length such as 16.
TEST(SecurityCore, RandomBytesRefusals) {
  EXPECT_EQ(InChild([] {
              Checks c;
              // A new buffer and a new error for each call keep one refusal from showing up in the
              // next result.
              const auto code = [](std::uint64_t length) {
                Core::SizedBuffer bytes;
                Common::Error error;
                SecurityCoreRandBytes(length, bytes, error);
                return ErrorCodeText(error);
              };
              c.Equal(code(16), std::string("0x26A0002"), "before Initialize");
              Core::SizedBuffer bytes;
              Common::Error error;
              SecurityCoreRandBytes(16, bytes, error);
              c.Equal(Narrow(error.GetText()), std::string("Security subsystem is not intialized."), "text");
              // Tag 0 sets up the core but leaves it uninitialised.
              c.Equal(SecurityCoreInitialize(0, 0), 0, "tag 0");
              c.Equal(code(16), std::string("0x26A0002"), "after tag 0");
              // Succeeds because tag 0 does not count as the one permitted start-up. A non-zero
              // tag in its place would make this fail with 0x26A0003.
              c.Expect(Security::Initialize(kFirst).IsEmpty(), "Initialize after tag 0");
              c.Equal(code(0), std::string("0x26A0005"), "length 0");
              // The cast comes before the addition: INT_MAX + 1 in plain int would overflow, while
              // here it gives 2147483648, the first length over the limit.
              c.Equal(code(std::uint64_t(INT_MAX) + 1), std::string("0x26A0005"), "above INT_MAX");
              // An empty error has code 0, so "0x0" stands for success.
              c.Equal(code(128), std::string("0x0"), "128 bytes");
              return c.failures;
            }),
            "");
}

// Start-up looks up the name of the current user, so a process whose user id has no password entry
// is refused before anything is stored.
TEST(SecurityCore, UserWithoutPasswordEntryCannotInitialize) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change the user id";
  // Searches upwards from an arbitrary high id until the password database has no entry for it.
  uid_t unused = 54321;
  while (getpwuid(unused)) ++unused;
  EXPECT_EQ(InChild([unused] {
              Checks c;
              // The group has to change first: once setuid has given up root, setgid to a foreign
              // group is no longer permitted. Both changes end with the child. The text is
              // returned as std::string so that both returns give the lambda the same type.
              if (setgid(unused) != 0 || setuid(unused) != 0) return std::string("setuid failed");
              const Common::Error error = Security::Initialize(kFirst);
              c.Equal(ErrorCodeText(error), std::string("0x26A000F"), "code");
              c.Equal(Narrow(error.GetText()), "Cannot resolve user name by ID '" + std::to_string(unused) + "'.",
                      "text");
              // Nothing was stored: the core stays uninitialised.
              Core::SizedBuffer bytes;
              Common::Error random;
              SecurityCoreRandBytes(8, bytes, random);
              c.Equal(ErrorCodeText(random), std::string("0x26A0002"), "random bytes");
              return c.failures;
            }),
            "");
}

// Ids count up from 1 and are not reused after a close. Sessions opened from the same record can
// read each other's data, since the record fixes the key material and the id is only a handle.
TEST(SecurityCore, SessionsGetIdsInOrderAndShareTheirMetaRecord) {
  EXPECT_EQ(InChild([] {
              Checks c;
              const std::string meta = MetaRecord(std::string(128, '\x11'));
              std::uint32_t id = 0;
              Common::UString key;
              c.Equal(ErrorCodeText(Open(meta, id, key)), std::string("0x26A0002"), "before Initialize");
              c.Expect(Security::Initialize(kFirst).IsEmpty(), "Initialize");
              c.Expect(Open(meta, id, key).IsEmpty(), "open");
              c.Equal(id, 1u, "first id");
              c.Equal(Narrow(key), std::string("MOK"), "key name");
              // Closes a live session, the same one again, and an id never handed out. The call
              // reports nothing, so the proof that the extra closes do no harm is that the next
              // opens work and continue at 2.
              SecurityCoreCloseSession(id);
              SecurityCoreCloseSession(id);
              SecurityCoreCloseSession(77);
              std::uint32_t second = 0, third = 0;
              // && evaluates from left to right, so `second` is opened before `third` and must get
              // the lower id.
              c.Expect(Open(meta, second, key).IsEmpty() && Open(meta, third, key).IsEmpty(), "reopen");
              c.Equal(second, 2u, "id after a close");

              Core::SizedBuffer sealed, opened;
              Common::Error error;
              // Length 6 leaves out the literal's terminator; the comparison below expects exactly
              // those six bytes back.
              SecurityCoreEncrypt(second, reinterpret_cast<const unsigned char*>("secret"), 6, sealed, error);
              SecurityCoreDecrypt(third, sealed.data.get(), sealed.size, opened, error);
              c.Expect(error.IsEmpty() && Bytes(opened) == "secret", "one session reads the other's data");

              Common::Error missing;
              // Numbering starts at 1, so 0 never names a session, and a caller whose open failed
              // with a zeroed id ends up here.
              SecurityCoreEncrypt(0, reinterpret_cast<const unsigned char*>("x"), 1, sealed, missing);
              c.Equal(ErrorCodeText(missing), std::string("0x26A0019"), "id 0");
              c.Equal(Narrow(missing.GetText()), std::string("Scrambler session '0' not found."), "id 0 text");
              Common::Error closed;
              // Id 1 was closed above while 2 and 3, from the same record, are still open. The
              // lookup therefore goes by id and not by record.
              SecurityCoreDecrypt(1, sealed.data.get(), sealed.size, opened, closed);
              c.Equal(ErrorCodeText(closed), std::string("0x26A0019"), "closed id");
              return c.failures;
            }),
            "");
}

// Checks both sides of the limit: 7 bytes are refused when the session is opened, not at the first
// encryption, and 8 are accepted.
TEST(SecurityCore, SeedsShorterThanEightBytesAreRefused) {
  EXPECT_EQ(InChild([] {
              Checks c;
              c.Expect(Security::Initialize(kFirst).IsEmpty(), "Initialize");
              std::uint32_t id = 0;
              Common::UString key;
              const Common::Error seven = Open(MetaRecord(std::string(7, 's')), id, key);
              c.Equal(ErrorCodeText(seven), std::string("0x26A0013"), "7 bytes");
              c.Equal(Narrow(seven.GetText()),
                      std::string("Buffer of size '7' is not supported by raw data encrypt/decrypt operations."),
                      "7 bytes text");
              c.Equal(id, 0u, "no id on failure");
              // Getting id 1 here also shows that the refused open did not use up a number.
              c.Expect(Open(MetaRecord(std::string(8, 's')), id, key).IsEmpty() && id == 1, "8 bytes open");
              // A record of length 0 has its own code, distinct from that of a well-formed record
              // with a short seed.
              const Common::Error empty = Open("", id, key);
              c.Equal(ErrorCodeText(empty), std::string("0x26A0001"), "empty record");
              return c.failures;
            }),
            "");
}

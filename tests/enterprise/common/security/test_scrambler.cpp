// The scrambler's container, records, Base64, Blowfish scramble and data
// cipher: one table of edge cases with their exact codes and texts.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>

#include "enterprise/common/security/core/impl/crypto_binding_testing.h"
#include "enterprise/common/security/core/impl/scrambler_crypt.h"
#include "enterprise/common/security/core/impl/scrambler_meta.h"
#include "tests/enterprise/common/security/security_test_support.h"

using namespace Scrambler;

namespace {

// Drives the container parser, the record readers, the Base64 and Blowfish routines and the data
// cipher with hand-made input. Container and EncryptRaw build that input byte by byte, malformed
// where a case wants it. Parse, Verify, Key and Decrypt run one step under Catch, which turns a
// thrown error into a value that the table can compare. A forced OpenSSL failure may outlast the
// case that sets it, so the tests clear it themselves. U32 writes the low byte first: 20 becomes
// 14 00 00 00.
std::string U32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// Five 32-bit fields make the 20-byte header: magic at offset 0, header size at 4, the part
// lengths at 8 and 12, method at 16. The header size is written as given, whatever extra holds, so
// a well-formed longer header needs both: 24 goes with the four bytes of "pad!".
std::string Container(std::uint32_t method, const std::string& part1, const std::string& part2,
                      std::uint32_t headerSize = 20, const std::string& extra = "") {
  return U32(kContainerMagic) + U32(headerSize) + U32(static_cast<std::uint32_t>(part1.size())) +
         U32(static_cast<std::uint32_t>(part2.size())) + U32(method) + extra + part1 + part2;
}

std::string Base64(const std::string& text) { return Bytes(EncodeBase64Buffer(Buffer(text))); }

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A step that throws nothing yields a default Error, which the table expects as code 0 with an
// empty text. Exceptions of other types pass through and fail the test.
Common::Error Catch(const std::function<void()>& step) {
  try {
    step();
  } catch (const Common::Error& error) {
    return error;
  }
  return Common::Error();
}

Common::Error Parse(const std::string& data, std::uint32_t method) {
  return Catch([&] { ParseEncryptedData(reinterpret_cast<const unsigned char*>(data.data()), data.size(), method); });
}

// Part 1 is the JSON as Base64 and part 2 the bytes that its MD5 has to match, so a row can break
// either one alone.
Common::Error Verify(const std::string& json, const std::string& part2) {
  return Catch([&] { VerifySessionalData(Buffer(Base64(json)), Buffer(part2)); });
}

Common::Error Key(const std::string& json) {
  return Catch([&] { LoadSessionKey(Buffer(Base64(json))); });
}

const std::string kPayload = "payload bytes";
// Computed from kPayload at start-up. Constants in one file are initialised in the order they
// stand, so this has to stay below it.
const std::string kMd5 = Md5Text(kPayload.data(), kPayload.size());
const Core::SizedBuffer kSeed = Buffer(std::string(128, '\x5A'));

Common::Error Decrypt(const std::string& ciphertext) {
  return Catch([&] {
    SessionScramblerTraits traits;
    DecryptDataImpl(traits, kSeed, ciphertext.data(), ciphertext.size());
  });
}

// AES-256-CBC without padding under the key that the seed derives: lets a
// test place any length block in front of any data.
std::string EncryptRaw(const std::string& plain) {
  SessionScramblerTraits traits;
  unsigned char iv[16], key[32];
  // Decrypt uses the same traits and seed and so gets the same IV and key, which lets these
  // ciphertexts reach the check of the stored length.
  GenerateAESKey(traits, kSeed, iv, key);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key, iv);
  // With padding off, the input has to be a multiple of 16 bytes: EVP_EncryptUpdate writes whole
  // blocks, a tail would stay in the context, and the end of out would keep its zeros. With whole
  // blocks nothing is pending, so no final call is needed.
  EVP_CIPHER_CTX_set_padding(context, 0);
  std::string out(plain.size(), '\0');
  int n = 0;
  EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_CIPHER_CTX_free(context);
  return out;
}

std::string LengthBlock(std::uint32_t length) { return U32(length) + std::string(12, '\0'); }

struct ErrorCase {
  const char* name;
  std::function<Common::Error()> run;
  std::uint32_t code;
  const char* text;
};

const char kNotLinked[] = "Meta information is not linked with given encrypted data.";
const char kMalformed[] = "Malformed meta information is linked with given encrypted data.";

}  // namespace

TEST(Scrambler, EdgeCasesGiveTheirCodesAndTexts) {
  const std::string zero = "00000000-0000-0000-0000-000000000000";
  const std::string json = "{\"MD5\":\"" + kMd5 + "\",\"Key\":\"MOK\"}";
  const std::string deep = std::string(1200, '[') + std::string(1200, ']');
  // One byte separates no container from a valid one: a bare 20-byte header counts as not linked,
  // while 21 bytes with an empty part 1 are accepted. A wrong magic is also not linked, whereas
  // bad sizes behind a good magic are malformed.
  const std::vector<ErrorCase> cases = {
      {"3 bytes", [] { return Parse("\xEF\xCD\xAB", 0); }, 0x26A0001, ""},
      {"header only", [] { return Parse(Container(0, "", ""), 0); }, 0x26A0016, kNotLinked},
      {"wrong magic", [] { return Parse("\x01\x02\x03\x04" + Container(0, "a", "b").substr(4), 0); }, 0x26A0016,
       kNotLinked},
      {"21 bytes", [] { return Parse(Container(0, "", "x"), 0); }, 0, ""},
      {"header size 24", [] { return Parse(Container(0, "ab", "cd", 24, "pad!"), 0); }, 0, ""},
      {"header size 19", [] { return Parse(Container(0, "ab", "cd", 19), 0); }, 0x26A0017, kMalformed},
      {"lengths past 32 bits",
       [] {
         std::string c = Container(0, "ab", "cd");
         // Both lengths become 0xFFFFFFF0. Their sum, 0x1FFFFFFE0, does not fit in 32 bits and
         // would wrap to 0xFFFFFFE0, so the row tells whether the bounds check survives such a
         // sum.
         c.replace(8, 4, U32(0xFFFFFFF0));
         c.replace(12, 4, U32(0xFFFFFFF0));
         return Parse(c, 0);
       },
       0x26A0017, kMalformed},
      {"part past the data",
       [] {
         std::string c = Container(0, "ab", "cd");
         // The container has 24 bytes, but its header now asks for 20 + 2 + 3 = 25, one past the
         // end.
         c.replace(12, 4, U32(3));
         return Parse(c, 0);
       },
       0x26A0017, kMalformed},
      {"meta where sessional data is expected", [] { return Parse(Container(0, "ab", "cd"), 3); }, 0x26A0018,
       "Unexpected crypt method is linked with given encrypted data, linked method: '0', expected method: '3'."},
      {"MD5 upper case", [] { return Verify("{\"MD5\":\"" + kMd5 + "\"}", kPayload); }, 0, ""},
      {"MD5 lower case", [] { return Verify("{\"MD5\":\"" + Lower(kMd5) + "\"}", kPayload); }, 0, ""},
      {"MD5 all zero", [=] { return Verify("{\"MD5\":\"" + zero + "\"}", kPayload); }, 0x26A0017, kMalformed},
      {"MD5 missing", [] { return Verify("{\"Key\":\"MOK\"}", kPayload); }, 0x26A0017, kMalformed},
      {"MD5 a number", [] { return Verify("{\"MD5\":5}", kPayload); }, 0x26A0017, kMalformed},
      {"MD5 of other data", [] { return Verify("{\"MD5\":\"" + kMd5 + "\"}", "other"); }, 0x26A0017, kMalformed},
      {"part 1 not Base64", [] { return Catch([] { VerifySessionalData(Buffer("not base64!"), Buffer(kPayload)); }); },
       0x26A0017, kMalformed},
      {"part 1 not JSON", [] { return Verify("MD5", kPayload); }, 0x26A0017, kMalformed},
      {"root an array", [] { return Verify("[1]", kPayload); }, 0x26A0017, kMalformed},
      {"nesting past the reader's limit", [=] { return Verify(deep, kPayload); }, 0x26A0017, kMalformed},
      {"Key empty", [] { return Key("{\"Key\":\"\"}"); }, 0x26A0017, kMalformed},
      {"Key null", [] { return Key("{\"Key\":null}"); }, 0x26A0017, kMalformed},
      {"Key a number", [] { return Key("{\"Key\":7}"); }, 0x26A0017, kMalformed},
      {"Key missing", [] { return Key("{}"); }, 0x26A0017, kMalformed},
      {"Key true", [] { return Key("{\"Key\":true}"); }, 0, ""},
      {"Key deep", [=] { return Key(deep); }, 0x26A0017, kMalformed},
      {"decrypt 40 bytes", [] { return Decrypt(std::string(40, 'x')); }, 0x26A0013,
       "Buffer of size '40' is not supported by raw data encrypt/decrypt operations."},
      {"decrypt 0 bytes", [] { return Decrypt(""); }, 0x26A0013,
       "Buffer of size '0' is not supported by raw data encrypt/decrypt operations."},
      {"stored length 1,048,577",
       [] { return Decrypt(EncryptRaw(LengthBlock(0x100001) + std::string(0x100010, 'd'))); }, 0x26A0013,
       "Buffer of size '1048577' is not supported by raw data encrypt/decrypt operations."},
      {"stored length past the data", [] { return Decrypt(EncryptRaw(LengthBlock(17) + std::string(16, 'd'))); },
       0x26A0013, "Buffer of size '17' is not supported by raw data encrypt/decrypt operations."},
      {"encrypt 1,048,577 bytes",
       [] {
         return Catch([] {
           SessionScramblerTraits traits;
           // 0x100001 is one above 0x100000, a size that CipherSizesAndRoundTrips shows to be
           // accepted.
           const std::string data(0x100001, 'e');
           EncryptDataImpl(traits, kSeed, data.data(), data.size());
         });
       },
       0x26A0013, "Buffer of size '1048577' is not supported by raw data encrypt/decrypt operations."},
      {"digest update fails",
       [] {
         // The two numbers are how many calls succeed first and how many errors the failing one
         // queues, so here the first digest update fails with one error. It surfaces as the
         // general 0x26A0001 and not as the encrypt code 0x26A0014.
         Security::SetCryptoFailureForTesting(Security::CryptoCall::EVP_DigestUpdate, 0, 1);
         return Catch([] {
           SessionScramblerTraits traits;
           EncryptDataImpl(traits, kSeed, "x", 1);
         });
       },
       0x26A0001, "Security subsystem internal error."},
      {"decrypt update fails",
       [] {
         // Without the forced failure this single block would decrypt to an empty result and no
         // error, so 0x26A0015 comes from the failure set next.
         const std::string ciphertext = EncryptRaw(LengthBlock(0));
         Security::SetCryptoFailureForTesting(Security::CryptoCall::EVP_DecryptUpdate, 0, 1);
         return Decrypt(ciphertext);
       },
       0x26A0015, "Failed to decrypt data."},
  };
  for (const ErrorCase& c : cases) {
    const Common::Error error = c.run();
    EXPECT_EQ(error.GetCode(), c.code) << c.name;
    EXPECT_EQ(Narrow(error.GetText()), c.text) << c.name;
  }
  // Clears what the last two rows set, or later tests in this process could meet a forced failure.
  Security::SetCryptoFailureForTesting(Security::CryptoCall::None, 0, 0);
  (void)json;
}

TEST(Scrambler, ContainerPartsAndKeyAreReadBack) {
  // A header of 24 and two parts of 2 make the 28 bytes. The container string dies at the end of
  // this statement, so the parts read below have to be copies and not views into it.
  const EncryptedParts wide =
      ParseEncryptedData(reinterpret_cast<const unsigned char*>(Container(0, "ab", "cd", 24, "pad!").data()), 28, 0);
  EXPECT_EQ(Bytes(wide.part1), "ab");
  EXPECT_EQ(Bytes(wide.part2), "cd");
  const std::string built = Bytes(BuildEncryptedData(3, Buffer("p1"), Buffer("p2")));
  EXPECT_EQ(built, Container(3, "p1", "p2"));
  EXPECT_EQ(Narrow(LoadSessionKey(Buffer(Base64("{\"Key\":true}")))), "true");
  // The MD5 value x is no digest, yet the key loads: LoadSessionKey does not refuse a record for
  // that field.
  EXPECT_EQ(Narrow(LoadSessionKey(Buffer(Base64("{\"MD5\":\"x\",\"Key\":\"MOK\"}")))), "MOK");
  // Line breaks and blanks between the characters change nothing.
  std::string spaced;
  for (char ch : Base64("{\"Key\":\"MOK\"}")) spaced += std::string(1, ch) + "\r\n \t";
  EXPECT_EQ(Narrow(LoadSessionKey(Buffer(spaced))), "MOK");
}

TEST(Scrambler, Base64DecodingRules) {
  struct Row {
    const char* text;
    bool strict;
    bool ok;
    const char* bytes;
  };
  // Strict mode wants full padding, so QQ fails where the lenient mode gives A. A lone Q fails
  // even when lenient, since its 6 bits make no byte. White space is skipped, even between two pad
  // characters, but other characters after the padding are refused.
  const Row rows[] = {
      {"", true, true, ""},          {"QQ", true, false, ""},      {"QQ=", true, false, ""},
      {"QQ==", true, true, "A"},     {"QQ= =", true, true, "A"},   {"QUI=", true, true, "AB"},
      {"QUI", true, false, ""},      {"QQ", false, true, "A"},     {"QUI", false, true, "AB"},
      {"Q===", true, false, ""},     {"=QQQ", true, false, ""},    {"QQ==QQ==", true, false, ""},
      {"QUJD\n", true, true, "ABC"}, {"QU*D", true, false, ""},    {"QUI=\x80", true, false, ""},
      {"Q", false, false, ""},       {"QQ== \t", true, true, "A"},
  };
  for (const Row& row : rows) {
    unsigned char out[16] = {};
    const std::string text = row.text;
    // The result is the end of the written bytes, or null for refused text. Empty text succeeds
    // with the result equal to out, so success is told by null and not by progress.
    unsigned char* end = DecodeBase64Chars(out, text.data(), text.data() + text.size(), kBase64ClassTable, row.strict);
    EXPECT_EQ(end != nullptr, row.ok) << text;
    if (end && row.ok) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), end - out), row.bytes) << text;
    }
  }
  // The letter A is 0x41, bits 01000001. Cut into sixes and filled with zeros that is 010000 and
  // 010000, both Q, and two pad characters complete the group of four.
  EXPECT_EQ(Base64("A"), "QQ==");
  EXPECT_EQ(Base64("AB"), "QUI=");
  EXPECT_EQ(Base64("ABC"), "QUJD");
}

TEST(Scrambler, BlowfishScrambleMatchesTheReferenceAndReverses) {
  // CFB works as a stream, so 11 bytes go in and 11 come out, 22 hex digits, with no padding.
  const Core::SizedBuffer out = BlowfishCfbCrypt("hello world", 11, Direction::Encrypt);
  std::string hex;
  for (std::uint64_t i = 0; i < out.size; ++i) {
    char two[3];
    snprintf(two, sizeof two, "%02x", out.data[i]);
    hex += two;
  }
  EXPECT_EQ(hex, "d1c3761eb74ec50a6066c9");
  EXPECT_EQ(Bytes(BlowfishCfbCrypt(out.data.get(), out.size, Direction::Decrypt)), "hello world");
  EXPECT_EQ(BlowfishCfbCrypt("", 0, Direction::Encrypt).size, 0u);
  EXPECT_EQ(BlowfishCfbCrypt("", 0, Direction::Decrypt).data.get(), nullptr);
}

TEST(Scrambler, CipherSizesAndRoundTrips) {
  SessionScramblerTraits traits;
  // A 16-byte length block goes first and padding adds 1 to 16 bytes: 15 gives 16 + 15 + 1 = 32,
  // while 16 gives 16 + 16 + 16 = 48.
  const std::pair<std::size_t, std::uint64_t> sizes[] = {{0, 32}, {15, 32}, {16, 48}, {17, 48}, {0x100000, 0x100020}};
  for (const auto& [n, expected] : sizes) {
    const std::string data(n, 'v');
    const Core::SizedBuffer ciphertext = EncryptDataImpl(traits, kSeed, data.data(), n);
    EXPECT_EQ(ciphertext.size, expected) << n;
    EXPECT_EQ(Bytes(DecryptDataImpl(traits, kSeed, ciphertext.data.get(), ciphertext.size)), data) << n;
  }
  // The key depends only on the seeds: the same data gives the same bytes.
  EXPECT_EQ(Bytes(EncryptDataImpl(traits, kSeed, "same", 4)), Bytes(EncryptDataImpl(traits, kSeed, "same", 4)));
  // A single block that decrypts to length 0 gives nothing.
  const std::string first = EncryptRaw(LengthBlock(0));
  // The block has no padding behind it, so the stored length and not the padding decides how much
  // comes out.
  EXPECT_EQ(DecryptDataImpl(traits, kSeed, first.data(), first.size()).size, 0u);
}

TEST(Scrambler, ForcedUpdateFailureCarriesEveryQueuedLibraryError) {
  // The key derivation makes two updates; the third is the length block's.
  Security::SetCryptoFailureForTesting(Security::CryptoCall::EVP_EncryptUpdate, 2, 3);
  SessionScramblerTraits traits;
  Common::Error error;
  try {
    EncryptDataImpl(traits, kSeed, "data", 4);
  } catch (const Common::Error& caught) {
    error = caught;
  }
  // This stands before the first ASSERT, which on a mismatch would return from the test and leave
  // the failure set for later ones.
  Security::SetCryptoFailureForTesting(Security::CryptoCall::None, 0, 0);
  ASSERT_EQ(error.GetCode(), 0x26A0014u);
  EXPECT_EQ(error.GetLocation().line, 67u);
  int nodes = 0;
  // Each of the three queued OpenSSL errors becomes an error of its own, linked through GetReason,
  // and an empty one ends the chain.
  for (Common::Error node = error; !node.IsEmpty(); node = node.GetReason()) {
    ++nodes;
    EXPECT_EQ(node.GetCode(), 0x26A0014u);
    EXPECT_EQ(Narrow(node.GetText()), "Failed to encrypt data.");
    EXPECT_STREQ(node.GetFieldNames(),
                 "OpenSslErrorText,OpenSslErrorCode,OpenSslErrorTextLib,OpenSslErrorTextFunc,OpenSslErrorTextReason,"
                 "$module");
    EXPECT_NE(node.GetNumber("OpenSslErrorCode"), 0);
    // This has to be an ASSERT, because the next line builds a string from the pointer, which must
    // not be null.
    ASSERT_NE(node.GetAnsi("OpenSslErrorText"), nullptr);
    EXPECT_EQ(std::string(node.GetAnsi("OpenSslErrorText")).rfind("error:", 0), 0u);
    EXPECT_NE(node.GetAnsi("OpenSslErrorTextLib"), nullptr);
    EXPECT_NE(node.GetAnsi("OpenSslErrorTextReason"), nullptr);
    // OpenSSL 3 keeps no function names.
    EXPECT_EQ(node.GetAnsi("OpenSslErrorTextFunc"), nullptr);
  }
  EXPECT_EQ(nodes, 3);
}

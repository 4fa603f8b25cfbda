/*
 * Wraps ciphertext in a container that carries its own MD5, and takes such containers apart again.
 * On the way out MakeSessionalData hashes the ciphertext, turns the digest into a Base64 JSON
 * record through EncodeSessionalData, and BuildEncryptedData joins record and ciphertext behind
 * the header. On the way in ParseEncryptedData must run first, since it checks the lengths and
 * cuts out the two parts. VerifySessionalData then compares the digest with part 2 before a caller
 * uses the bytes. BlowfishCfbCrypt and the Base64 routines stand apart from the container, and the
 * functions share constant tables but no changing state.
 */
#include "enterprise/common/security/core/impl/scrambler_meta.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "core/common/guid.h"
#include "core/common/md5.h"
#include "core/common/text_conversion.h"
#include "enterprise/common/security/core/impl/crypto_binding.h"
#include "enterprise/common/security/core/impl/scrambler_settings.h"
#include "enterprise/common/security/core/impl/security_error.h"

namespace Scrambler {
namespace {

#define META_LOCATION(function, line) SECURITY_LOCATION("core/impl/scrambler_meta", function, line)

// The classes start at 64, just above the largest six-bit value, so one table byte holds either a
// value or a class.
constexpr std::uint8_t kInvalid = 64;
constexpr std::uint8_t kSkip = 65;
constexpr std::uint8_t kPad = 66;

// Puts the value together byte by byte, so neither the alignment of p nor the machine's byte order
// matters: EF CD AB FF reads as 0xFFABCDEF. The casts come before the shifts because a byte of
// 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t ReadU32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void WriteU32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The different failures share one code and message, so the function name and number given here
// are what tells them apart.
Common::Error Malformed(const char* function, std::uint32_t line) {
  return Security::MakeSecurityError(Security::SECURITY_ERROR_META_MALFORMED, MSG_SECURITY_META_MALFORMED,
                                     META_LOCATION(function, line));
}

// Part 1 decoded and parsed; false when it is no JSON text. The reader's own
// exceptions (nesting past its limit) count as no JSON.
bool ParsePart1(const Core::SizedBuffer& part1, Json::Value& root) {
  // Text that fails to decode comes back empty, and the parser refuses empty text, so bad Base64
  // needs no check of its own here.
  const std::string text = DecodeBase64Buffer(part1);
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  try {
    // newCharReader hands over ownership, and the unique_ptr frees the reader even when parse
    // throws.
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  } catch (const std::exception&) {
    return false;
  }
}

// Reads the first three fields little-endian, so their digits appear byte-reversed in the text: a
// digest starting 01 02 03 04 05 06 gives Data1 0x04030201 and Data2 0x0605. The last eight bytes
// keep their order.
void DigestToGuid(const std::uint8_t digest[16], Common::Guid& guid) {
  guid.Data1 = ReadU32(digest);
  guid.Data2 = static_cast<std::uint16_t>(digest[4] | digest[5] << 8);
  guid.Data3 = static_cast<std::uint16_t>(digest[6] | digest[7] << 8);
  std::memcpy(guid.Data4, digest + 8, 8);
}

// Exact inverse of DigestToGuid. The two must change together, or stored digests no longer match
// computed ones.
void GuidToDigest(const Common::Guid& guid, std::uint8_t digest[16]) {
  WriteU32(digest, guid.Data1);
  digest[4] = static_cast<std::uint8_t>(guid.Data2);
  digest[5] = static_cast<std::uint8_t>(guid.Data2 >> 8);
  digest[6] = static_cast<std::uint8_t>(guid.Data3);
  digest[7] = static_cast<std::uint8_t>(guid.Data3 >> 8);
  std::memcpy(digest + 8, guid.Data4, 8);
}

void Md5(const void* data, std::size_t size, std::uint8_t digest[16]) {
  Md5Context context;
  Md5Init(context);
  Md5Update(context, data, size);
  Md5Final(context, digest);
}

}  // namespace

// 64 characters and the terminating zero. A character's index is its six-bit value.
const char kBase64StandardAlphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reverse of kBase64StandardAlphabet: "/" has code 47, entry 47 is 63, and character 63 of the
// alphabet is "/". Codes from 128 up have no entry, so a reader must rule them out before
// indexing.
const std::uint8_t kBase64ClassTable[128] = {
    64, 64, 64, 64, 64, 64, 64, 64, 64, 65, 65, 64, 64, 65, 64, 64,  // tab, LF, CR
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,  //
    65, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 62, 64, 64, 64, 63,  // space + /
    52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 64, 64, 64, 66, 64, 64,  // 0-9 =
    64, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,  // A-O
    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 64, 64, 64, 64, 64,  // P-Z
    64, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,  // a-o
    41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 64, 64, 64, 64, 64,  // p-z
};

std::string Md5Text(const void* data, std::size_t size) {
  std::uint8_t digest[16];
  Md5(data, size, digest);
  Common::Guid guid;
  DigestToGuid(digest, guid);
  return GuidToString(guid);
}

Core::SizedBuffer BuildEncryptedData(std::uint32_t method, const Core::SizedBuffer& part1,
                                     const Core::SizedBuffer& part2) {
  // With a 64-byte part 1 and a 100-byte part 2 this allocates 184 bytes, and part 2 starts at
  // offset 84.
  Core::SizedBuffer result = Core::SizedBuffer::Allocate(kContainerHeaderSize + part1.size + part2.size);
  unsigned char* p = result.data.get();
  WriteU32(p, kContainerMagic);
  WriteU32(p + 4, kContainerHeaderSize);
  WriteU32(p + 8, static_cast<std::uint32_t>(part1.size));
  WriteU32(p + 12, static_cast<std::uint32_t>(part2.size));
  WriteU32(p + 16, method);
  // An empty part may have no memory behind it, and memcpy does not accept a null pointer even for
  // zero bytes.
  if (part1.size) std::memcpy(p + kContainerHeaderSize, part1.data.get(), part1.size);
  if (part2.size) std::memcpy(p + kContainerHeaderSize + part1.size, part2.data.get(), part2.size);
  return result;
}

EncryptedParts ParseEncryptedData(const unsigned char* data, std::uint64_t size, std::uint32_t expectedMethod) {
  // The magic takes four bytes, so this has to be settled before ReadU32 touches the data.
  if (size < 4) throw Common::Error(Security::SECURITY_ERROR_INTERNAL, META_LOCATION("ParseEncryptedData", 313));
  // Data without the magic is reported as not linked, and so is a bare header of exactly 20 bytes
  // with nothing after it.
  if (ReadU32(data) != kContainerMagic || size <= kContainerHeaderSize)
    throw Security::MakeSecurityError(Security::SECURITY_ERROR_META_NOT_LINKED, MSG_SECURITY_META_NOT_LINKED,
                                      META_LOCATION("ParseEncryptedData", 319));
  // The header states its own size. A larger one is accepted, and the parts are then taken from
  // where it ends rather than from offset 20.
  const std::uint64_t headerSize = ReadU32(data + 4);
  const std::uint64_t length1 = ReadU32(data + 8);
  const std::uint64_t length2 = ReadU32(data + 12);
  const std::uint32_t method = ReadU32(data + 16);
  if (headerSize < kContainerHeaderSize) throw Malformed("ParseEncryptedData", 325);
  // 64-bit sums of 32-bit fields cannot overflow.
  if (headerSize + length1 + length2 > size) throw Malformed("ParseEncryptedData", 300);
  // Tested after the lengths, so a damaged container is reported as malformed even if its method
  // is wrong too. Both numbers go into the message, the found one first.
  if (method != expectedMethod)
    throw Security::MakeSecurityError(Security::SECURITY_ERROR_CRYPT_METHOD, MSG_SECURITY_UNEXPECTED_CRYPT_METHOD,
                                      META_LOCATION("VerifyCryptHeader", 305),
                                      {std::to_string(method), std::to_string(expectedMethod)});
  EncryptedParts parts;
  parts.part1 = Core::SizedBuffer::Copy(data + headerSize, length1);
  parts.part2 = Core::SizedBuffer::Copy(data + headerSize + length1, length2);
  return parts;
}

void VerifySessionalData(const Core::SizedBuffer& part1, const Core::SizedBuffer& part2) {
  Json::Value root;
  if (!ParsePart1(part1, root)) throw Malformed("VerifySessionalData", 198);
  // The parser also accepts arrays, numbers and strings as the root, and looking up a member on
  // those makes jsoncpp raise its own exception instead of a Common::Error. A null root passes,
  // because the lookup turns it into an object without the member, which fails below.
  if (!root.isObject() && !root.isNull()) throw Malformed("VerifySessionalData", 203);
  // Stays all zero when the member is missing, is not a string or is not a GUID, so one test below
  // catches the three cases.
  std::uint8_t stored[16] = {};
  const Json::Value& md5 = root["MD5"];
  if (md5.isString()) {
    const std::string text = md5.asString();
    Common::Guid guid;
    // The layout is checked before the conversion, so GuidFromString only sees text of the right
    // shape.
    if (IsGuidLayout(text.c_str()) && GuidFromString(guid, text.c_str())) GuidToDigest(guid, stored);
  }
  static const std::uint8_t kZero[16] = {};
  if (std::memcmp(stored, kZero, 16) == 0) throw Malformed("VerifySessionalData", 222);
  std::uint8_t actual[16];
  // The digest covers part 2 as stored, so for sessional data it is the ciphertext that is
  // checked, before any decryption.
  Md5(part2.data.get(), part2.size, actual);
  if (std::memcmp(stored, actual, 16) != 0) throw Malformed("VerifySessionalData", 233);
}

Common::UString LoadSessionKey(const Core::SizedBuffer& part1) {
  Json::Value root;
  if (!ParsePart1(part1, root)) throw Malformed("LoadSessionKey", 244);
  if (!root.isObject() && !root.isNull()) throw Malformed("LoadSessionKey", 249);
  Common::UString key;
  const Json::Value& member = root["Key"];
  if (member.isString()) {
    const std::string text = member.asString();
    Utf8ToUtf16(key, text.data(), text.size());
  } else if (member.isBool()) {
    key = ToUtf16(member.asBool() ? "true" : "false");
  }
  if (key.empty()) throw Malformed("LoadSessionKey", 265);
  return key;
}

Core::SizedBuffer EncodeSessionalData(const Core::SizedBuffer& buffer) {
  Json::Value root(Json::objectValue);
  root["MD5"] = Md5Text(buffer.data.get(), buffer.size);
  Json::StreamWriterBuilder builder;
  // Without indentation the record stays on one line, {"MD5":"..."}. With the 36-character digest
  // text that is 46 bytes, which Base64 turns into 64.
  builder["indentation"] = "";
  std::string text = Json::writeString(builder, root);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return EncodeBase64Buffer(Core::SizedBuffer::Copy(text.data(), text.size()));
}

// The result is longer than the ciphertext by a fixed 84 bytes: the 20-byte header and the
// 64-character record.
Core::SizedBuffer MakeSessionalData(const Core::SizedBuffer& ciphertext) {
  return BuildEncryptedData(kCryptMethodSessionalData, EncodeSessionalData(ciphertext), ciphertext);
}

// Counterpart of MakeSessionalData. The ciphertext is returned only after its digest has matched;
// a failure in either step leaves as an exception.
Core::SizedBuffer UnpackSessionalData(const unsigned char* data, std::uint64_t size) {
  EncryptedParts parts = ParseEncryptedData(data, size, kCryptMethodSessionalData);
  VerifySessionalData(parts.part1, parts.part2);
  return parts.part2;
}

// CFB works as a stream, so the output is as long as the input and no padding is needed. An empty
// input gives an empty buffer.
Core::SizedBuffer BlowfishCfbCrypt(const void* data, std::uint64_t size, Direction direction) {
  if (size == 0) return Core::SizedBuffer();
  const Security::CryptoApi& crypto = Security::Crypto();
  Security::BlowfishSchedule schedule;
  // CFB runs the block cipher forwards in both directions, so one key schedule serves encryption
  // and decryption alike. The key length of 17 counts the terminating zero, and leaving it out
  // would give a different schedule.
  crypto.BF_set_key(schedule.get(), static_cast<int>(kBlowfishKeyBytes), kBlowfishKey);
  unsigned char iv[kBlowfishIvBytes];
  // The cipher call overwrites the IV as it goes, so it has to work on a copy of the constant.
  std::memcpy(iv, kBlowfishIv, sizeof iv);
  // Counts the bytes already used of the current eight-byte block, which lets a piece end
  // anywhere.
  int position = 0;
  Core::SizedBuffer result = Core::SizedBuffer::Allocate(size);
  // CFB keeps no state across pieces beyond iv and position, so a long
  // input goes through in pieces that fit a long.
  const auto* in = static_cast<const unsigned char*>(data);
  for (std::uint64_t done = 0; done < size;) {
    // A piece is at most 1 GiB, so 2.5 GiB goes through in three calls of 1, 1 and 0.5 GiB.
    const std::uint64_t piece = std::min<std::uint64_t>(size - done, 0x40000000);
    crypto.BF_cfb64_encrypt(in + done, result.data.get() + done, static_cast<long>(piece), schedule.get(), iv,
                            &position, direction == Direction::Encrypt ? 1 : 0);
    done += piece;
  }
  Security::Cleanse(&schedule, sizeof schedule);
  Security::Cleanse(iv, sizeof iv);
  return result;
}

// Returns the end of what it wrote, adds no terminating zero and does not check the room at out.
// The caller must provide four characters for each started group of three bytes.
char* EncodeBase64Chars(char* out, const unsigned char* begin, const unsigned char* end, const char* alphabet,
                        bool pad) {
  const unsigned char* p = begin;
  for (; end - p >= 3; p += 3) {
    const std::uint32_t v = std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    *out++ = alphabet[v >> 18];
    *out++ = alphabet[(v >> 12) & 63];
    *out++ = alphabet[(v >> 6) & 63];
    *out++ = alphabet[v & 63];
  }
  // One byte leaves two bits over, which are moved to the top of a second character: "M" is 77,
  // giving 19 and 16, so "TQ==".
  if (end - p == 1) {
    *out++ = alphabet[p[0] >> 2];
    *out++ = alphabet[(p[0] & 3) << 4];
    if (pad) {
      *out++ = '=';
      *out++ = '=';
    }
  } else if (end - p == 2) {
    // Two bytes make 16 bits, and the last four are shifted up by two to fill the third character:
    // "Ma" gives 19, 22 and 4, so "TWE=".
    const std::uint32_t v = std::uint32_t(p[0]) << 8 | p[1];
    *out++ = alphabet[v >> 10];
    *out++ = alphabet[(v >> 4) & 63];
    *out++ = alphabet[(v << 2) & 63];
    if (pad) *out++ = '=';
  }
  return out;
}

Core::SizedBuffer EncodeBase64Buffer(const Core::SizedBuffer& buffer) {
  if (buffer.size == 0) return Core::SizedBuffer();
  // Rounds up to whole groups: 46 bytes need 16 groups and so 64 characters. With padding on, this
  // is the exact length.
  Core::SizedBuffer result = Core::SizedBuffer::Allocate(4 * ((buffer.size + 2) / 3));
  char* out = reinterpret_cast<char*>(result.data.get());
  char* end = EncodeBase64Chars(out, buffer.data.get(), buffer.data.get() + buffer.size, kBase64StandardAlphabet, true);
  result.size = static_cast<std::uint64_t>(end - out);
  return result;
}

// Characters are taken four at a time, skips left out wherever they stand.
// "=" after two characters gives one byte (strict: a second "=" must follow),
// after three two bytes; anywhere else it fails. After the fill only skips
// may follow. An unfilled last group fails in strict mode; otherwise two or
// three characters give one or two bytes.
unsigned char* DecodeBase64Chars(unsigned char* out, const char* begin, const char* end, const std::uint8_t* table,
                                 bool strict) {
  std::uint32_t value = 0;
  int pending = 0;
  const char* p = begin;
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    // The range test must come first, as the table ends at 127.
    if (c >= 0x80 || table[c] == kInvalid) return nullptr;
    if (table[c] == kSkip) continue;
    if (table[c] == kPad) break;
    value = value << 6 | table[c];
    // Four characters of six bits make 24 bits, written out as three bytes with the highest first.
    if (++pending == 4) {
      *out++ = static_cast<unsigned char>(value >> 16);
      *out++ = static_cast<unsigned char>(value >> 8);
      *out++ = static_cast<unsigned char>(value);
      value = 0;
      pending = 0;
    }
  }
  auto onlySkips = [&](const char* from) {
    for (; from < end; ++from) {
      const auto c = static_cast<unsigned char>(*from);
      if (c >= 0x80 || table[c] != kSkip) return false;
    }
    return true;
  };
  // The loop is left early only at a "=", so p short of the end means that a fill was found.
  const bool filled = p < end;
  // The input ended between groups. Empty input and input of skips alone also end here, as a
  // success with nothing written.
  if (!filled && pending == 0) return out;
  // A single character holds six bits, too few for a byte. The same test refuses a "=" standing at
  // the start of a group or after one character.
  if (pending < 2 || (!filled && strict)) return nullptr;
  // Drops the unused low bits without looking at them. "TQ" is 19 and 16, together 1232, and 1232
  // >> 4 is 77, "M"; "TWE" makes 79236, whose shifts by 10 and by 2 give "M" and "a".
  if (pending == 2) {
    *out++ = static_cast<unsigned char>(value >> 4);
  } else {
    *out++ = static_cast<unsigned char>(value >> 10);
    *out++ = static_cast<unsigned char>(value >> 2);
  }
  if (!filled) return out;
  ++p;
  if (pending == 2) {
    // The second "=" of a two-character group, with skips allowed between.
    const char* q = p;
    while (q < end && static_cast<unsigned char>(*q) < 0x80 && table[static_cast<unsigned char>(*q)] == kSkip) ++q;
    if (q < end && static_cast<unsigned char>(*q) < 0x80 && table[static_cast<unsigned char>(*q)] == kPad)
      p = q + 1;
    else if (strict)
      return nullptr;
  }
  // Bytes may already have been written to out when this fails, so a null result means that the
  // buffer's contents must not be used.
  return onlySkips(p) ? out : nullptr;
}

std::string DecodeBase64Buffer(const Core::SizedBuffer& text) {
  const std::uint64_t n = text.size;
  if (n == 0) return std::string();
  // (3n + 6) / 4 covers every output of the strict decoder.
  std::string out((3 * n + 6) / 4, '\0');
  const char* begin = reinterpret_cast<const char*>(text.data.get());
  auto* first = reinterpret_cast<unsigned char*>(out.data());
  unsigned char* last = DecodeBase64Chars(first, begin, begin + n, kBase64ClassTable, true);
  // A failure looks the same as an empty input, so a caller that must tell them apart has to look
  // at the input size.
  if (!last) return std::string();
  out.resize(static_cast<std::size_t>(last - first));
  return out;
}

}  // namespace Scrambler

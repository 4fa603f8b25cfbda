#pragma once
// The scrambler's container (a 20-byte header and two parts), its two JSON
// records, the MD5 text, Base64 and the Blowfish scramble.
//
// Container, little-endian 32-bit fields: magic 0xFFABCDEF, header size,
// part-1 length, part-2 length, crypt method (0 session meta, 3 sessional
// data); then part 1 (Base64 of a compact JSON object) and part 2.
#include <cstdint>
#include <string>

#include "core/common/ustring.h"
#include "enterprise/common/file_utils/sized_buffer.h"

namespace Scrambler {

inline constexpr std::uint32_t kContainerMagic = 0xFFABCDEF;
inline constexpr std::uint32_t kContainerHeaderSize = 20;
inline constexpr std::uint32_t kCryptMethodSessionMeta = 0;
inline constexpr std::uint32_t kCryptMethodSessionalData = 3;

enum class Direction { Encrypt, Decrypt };

struct EncryptedParts {
  Core::SizedBuffer part1;
  Core::SizedBuffer part2;
};

Core::SizedBuffer BuildEncryptedData(std::uint32_t method, const Core::SizedBuffer& part1,
                                     const Core::SizedBuffer& part2);
// Outside input: every length is checked against the size before a read.
EncryptedParts ParseEncryptedData(const unsigned char* data, std::uint64_t size, std::uint32_t expectedMethod);
// Raises unless part 1's "MD5" is the digest of part 2.
void VerifySessionalData(const Core::SizedBuffer& part1, const Core::SizedBuffer& part2);
// The "Key" member of a session-meta record's part 1.
Common::UString LoadSessionKey(const Core::SizedBuffer& part1);

Core::SizedBuffer EncodeSessionalData(const Core::SizedBuffer& buffer);
Core::SizedBuffer MakeSessionalData(const Core::SizedBuffer& ciphertext);
Core::SizedBuffer UnpackSessionalData(const unsigned char* data, std::uint64_t size);

// Blowfish CFB-64 with the build's key and IV, each call from the IV.
Core::SizedBuffer BlowfishCfbCrypt(const void* data, std::uint64_t size, Direction direction);

// The MD5 digest in GUID layout, 36 upper-case characters.
std::string Md5Text(const void* data, std::size_t size);

extern const char kBase64StandardAlphabet[65];
// Classes of the 128 ASCII codes: 0..63 values, 64 invalid, 65 skipped
// (tab, line feed, carriage return, space), 66 the "=" fill.
extern const std::uint8_t kBase64ClassTable[128];

char* EncodeBase64Chars(char* out, const unsigned char* begin, const unsigned char* end, const char* alphabet,
                        bool pad);
Core::SizedBuffer EncodeBase64Buffer(const Core::SizedBuffer& buffer);
// Null on invalid input (see the rules in the source).
unsigned char* DecodeBase64Chars(unsigned char* out, const char* begin, const char* end, const std::uint8_t* table,
                                 bool strict);
// Strict; empty on failure.
std::string DecodeBase64Buffer(const Core::SizedBuffer& text);

}  // namespace Scrambler

#pragma once
// Base64 (RFC 4648) between bytes and UTF-16 text.
#include <cstdint>

#include "core/common/ustring.h"

// The standard alphabet.
extern const char kBase64Alphabet[65];

// Classes of the decoding table: 0-63 a digit's value, and these.
inline constexpr std::uint8_t kBase64Invalid = 64;
inline constexpr std::uint8_t kBase64Space = 65;  // tab, line feed, carriage return, space
inline constexpr std::uint8_t kBase64Pad = 66;    // "="
// Character code (0-127) to class, for the standard alphabet.
extern const std::uint8_t kBase64DecodeTable[128];

// Writes the text of [begin, end) to out (4 units per 3 bytes, at most) and
// returns the end of the output.
Common::UChar16* Base64Encode(const std::uint8_t* begin, const std::uint8_t* end, Common::UChar16* out,
                              const char* alphabet, bool pad);

// Decodes [begin, end) into out (3 bytes per 4 units, at most); returns the
// end of the output, or null for malformed input.
std::uint8_t* Base64Decode(std::uint8_t* out, const Common::UChar16* begin, const Common::UChar16* end,
                           const std::uint8_t* table, bool strict);

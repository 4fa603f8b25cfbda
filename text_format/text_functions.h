#pragma once
// Small text helpers of the TextFormat library.
#include <cstdint>

#include "core/common/ustring.h"

namespace TextFormat {

// Removes leading and trailing U+0020 (only that character) in place.
void TrimSpaces(Common::UString& text);
// Optional "-", then the strict decimal parse; false when the magnitude is
// above 2147483647 (resp. 2^63 or more) or the text is not a number.
bool ParseInt32Text(const Common::UString& text, std::int32_t& value);
bool ParseInt64Text(const Common::UString& text, std::int64_t& value);
// The strict unsigned parse of the text, radix 10.
bool ParseUnsignedText(const Common::UString& text, std::uint64_t& value);
// Nine fraction digits with a full stop, whatever the C locale says and
// however long the number.
Common::UString FormatFixed9(double value);
Common::UString FormatUnsignedDecimal(std::uint64_t value);
Common::UString FormatSignedDecimal(std::int64_t value);
// Upper case, no prefix, no leading zeros (a single 0 for zero).
Common::UString FormatHex32(std::uint32_t value);
Common::UString FormatHex64(std::uint64_t value);
Common::UString FormatSignedHex(std::int64_t value);
// Appends U+0020 until the text holds at least `length` units.
void PadOutput(Common::UString& text, std::size_t length);
// ASCII or Latin-1 bytes widened one by one.
Common::UString Widen(const char* text);
// The magnitude of a signed value, taken unsigned (INT64_MIN included).
inline std::uint64_t Magnitude(std::int64_t value) {
  return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

}  // namespace TextFormat

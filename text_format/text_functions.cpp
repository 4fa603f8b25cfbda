/*
 * Converts between numbers and UString text, and trims, pads and widens text. The signed parsers
 * share ParseSigned, which strips the sign and checks the magnitude against a limit. The signed
 * formatters go the other way, writing the sign and then the unsigned magnitude. Hex digits pass
 * through Trimmed, which drops leading zeros.
 */
#include "text_format/text_functions.h"

#include <charconv>

#include "core/common/number_text.h"

namespace TextFormat {
namespace {

// Leaves value untouched on failure. The limit applies to both signs, so with 2147483647 the text
// "-2147483648" is refused.
bool ParseSigned(const Common::UString& text, std::uint64_t limit, std::int64_t& value) {
  const bool negative = !text.empty() && text[0] == '-';
  std::uint64_t magnitude = 0;
  if (!ParseNumberW(magnitude, text.c_str() + (negative ? 1 : 0), 10) || magnitude > limit) return false;
  // Negating while unsigned wraps modulo 2^64, so magnitude 5 becomes 2^64 - 5, which converts to
  // -5.
  value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

Common::UString Trimmed(const unsigned short* digits) {
  Common::UString out(digits);
  const std::size_t first = out.find_first_not_of(static_cast<unsigned short>('0'));
  // All zeros: one is kept, so that zero does not become an empty text.
  if (first == Common::UString::npos) return Common::UString(1, '0');
  return out.substr(first);
}

}  // namespace

void TrimSpaces(Common::UString& text) {
  const std::size_t end = text.find_last_not_of(static_cast<unsigned short>(' '));
  if (end == Common::UString::npos) {
    text.clear();
    return;
  }
  text.erase(end + 1);
  text.erase(0, text.find_first_not_of(static_cast<unsigned short>(' ')));
}

bool ParseInt32Text(const Common::UString& text, std::int32_t& value) {
  std::int64_t wide = 0;
  if (!ParseSigned(text, 2147483647u, wide)) return false;
  value = static_cast<std::int32_t>(wide);
  return true;
}

bool ParseInt64Text(const Common::UString& text, std::int64_t& value) {
  return ParseSigned(text, 0x7FFFFFFFFFFFFFFFull, value);
}

bool ParseUnsignedText(const Common::UString& text, std::uint64_t& value) {
  return ParseNumberW(value, text.c_str(), 10);
}

Common::UString FormatFixed9(double value) {
  // std::to_chars never consults the locale; 1e308 needs 309 digits before
  // the full stop.
  char buffer[400];
  // At most a sign, 309 digits, the stop and nine decimals: 320 characters. No terminator is
  // written, hence the range up to result.ptr.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 9);
  if (result.ec != std::errc()) return Common::UString();
  return Common::UString(buffer, result.ptr);
}

Common::UString FormatUnsignedDecimal(std::uint64_t value) {
  unsigned short digits[21];
  FormatDecimal64W(digits, value);
  return Common::UString(digits);
}

Common::UString FormatSignedDecimal(std::int64_t value) {
  Common::UString out;
  if (value < 0) out.push_back('-');
  return out + FormatUnsignedDecimal(Magnitude(value));
}

Common::UString FormatHex32(std::uint32_t value) {
  unsigned short digits[9];
  FormatHex32W(digits, value);
  return Trimmed(digits);
}

Common::UString FormatHex64(std::uint64_t value) {
  unsigned short digits[17];
  FormatHex64W(digits, value);
  return Trimmed(digits);
}

Common::UString FormatSignedHex(std::int64_t value) {
  Common::UString out;
  if (value < 0) out.push_back('-');
  return out + FormatHex64(Magnitude(value));
}

void PadOutput(Common::UString& text, std::size_t length) {
  // The test keeps the unsigned subtraction from wrapping when the text is already longer.
  if (text.size() < length) text.append(length - text.size(), ' ');
}

Common::UString Widen(const char* text) {
  Common::UString out;
  // Going through unsigned char keeps byte 0xE9 at U+00E9 where char is signed; a null pointer
  // gives an empty text.
  for (; text && *text; ++text) out.push_back(static_cast<unsigned char>(*text));
  return out;
}

}  // namespace TextFormat

/*
 * Turns wide texts, error chains and numbers into UTF-8 strings for messages, and bytes into
 * Base64. The format functions render each argument as text first and leave its placement to
 * SubstituteArgs, so a number reads the same in each pattern.
 */
#include "enterprise/tools/register_agent/registration_rest_api/text_helpers.h"

#include <cstdio>

#include "core/common/base64.h"
#include "core/common/error_text.h"
#include "core/common/number_text.h"
#include "core/common/text_conversion.h"

namespace {

std::string Unsigned(unsigned long long number) {
  // Enough for any 64-bit value: the largest, 18446744073709551615, has 20 digits, plus the NUL.
  char digits[30];
  snprintf(digits, sizeof digits, "%llu", number);
  return digits;
}

std::string Signed(long long number) {
  char digits[30];
  snprintf(digits, sizeof digits, "%lli", number);
  return digits;
}

}  // namespace

std::string Utf16ToUtf8String(const unsigned short* text) {
  std::string out;
  if (text != nullptr) Utf16ToUtf8(out, text, kUpToNul);
  return out;
}

std::string ErrorToUtf8String(const Common::Error& error) {
  const Common::UString text = FormatErrorChain(error);
  std::string out;
  Utf16ToUtf8(out, text.c_str(), text.size());
  return out;
}

std::string FormatWithNumber(const std::string& pattern, std::uint32_t number) {
  return SubstituteArgs(pattern, {Unsigned(number)});
}

std::string FormatWithStringAndNumber(const std::string& pattern, const char* text, std::uint64_t number) {
  return SubstituteArgs(pattern, {text != nullptr ? text : "", Unsigned(number)});
}

std::string FormatWithUtf16AndNumber(const std::string& pattern, const unsigned short* text, std::uint64_t number) {
  return SubstituteArgs(pattern, {Utf16ToUtf8String(text), Unsigned(number)});
}

std::string FormatWithSignedAndUnsigned(const char* pattern, std::int64_t first, std::uint32_t second) {
  return SubstituteArgs(pattern != nullptr ? pattern : "", {Signed(first), Unsigned(second)});
}

std::string EncodeBase64(const std::string& bytes) {
  std::string out;
  // Four characters per started group of three bytes: 4 bytes need 4 * (6 / 3) = 8.
  out.reserve(4 * ((bytes.size() + 2) / 3));
  // Read as unsigned, or a byte above 127 would be sign-extended and spoil the upper bits of the
  // group.
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    // Bytes past the end count as zero bits. A lone 0x4D gives 0x4D0000, so the alphabet indexes
    // are 19 and 16, and two "=" follow.
    const unsigned group = data[i] << 16 | (left > 1 ? data[i + 1] << 8 : 0) | (left > 2 ? data[i + 2] : 0);
    out += kBase64Alphabet[group >> 18 & 63];
    out += kBase64Alphabet[group >> 12 & 63];
    out += left > 1 ? kBase64Alphabet[group >> 6 & 63] : '=';
    out += left > 2 ? kBase64Alphabet[group & 63] : '=';
  }
  return out;
}

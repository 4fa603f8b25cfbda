#include "enterprise/tools/register_agent/registration_rest_api/text_helpers.h"

#include <cstdio>

#include "core/common/number_text.h"
#include "core/common/text_conversion.h"

std::string Utf16ToUtf8String(const unsigned short* text) {
  std::string out;
  if (text != nullptr) Utf16ToUtf8(out, text, kUpToNul);
  return out;
}

std::string FormatWithNumber(const std::string& pattern, std::uint32_t number) {
  char digits[30];
  snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(number));
  return SubstituteArgs(pattern, {digits});
}

#pragma once
// UTF-8 literals as TextFormat texts and back, and the fixed locale and
// time zone that the formatting tests run in.
#include <string>

#include "core/common/text_conversion.h"
#include "tests/core/common/english_locale.h"
#include "text_format/format_argument.h"

inline TextFormat::UString W(const std::string& utf8) { return ToUtf16(utf8.c_str()); }

inline std::string N(const TextFormat::UString& text) {
  std::string out;
  Utf16ToUtf8(out, text.c_str(), text.size());
  return out;
}

#pragma once
// UTF-16 literals from ASCII and back, for readable expectations, and the
// fixed locale and time zone that the formatting tests run in.
#include <string>

#include "processor/utils/string16.h"
#include "tests/core/common/english_locale.h"

inline Processor::String U(const std::string& text) { return Processor::String().AppendAscii(text.c_str()); }

inline std::string Narrow(const Processor::String& text) {
  std::string out;
  for (std::size_t i = 0; i < text.Length(); ++i) out += text[i] < 128 ? static_cast<char>(text[i]) : '?';
  return out;
}

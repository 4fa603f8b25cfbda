#include "processor/utils/variant_formatting.h"

#include <unicode/datefmt.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

#include "core/common/error_text.h"
#include "core/common/number_text.h"

namespace Processor {
namespace {

Common::UString Ascii(const char* text) { return String().AppendAscii(text).Text(); }

Common::UString ArgumentText(const Variant& value) {
  switch (value.GetType()) {
    case Variant::TEmpty: return Ascii("<void>");
    case Variant::TBinary: return Ascii("<binary data>");
    case Variant::TVariant: return Ascii("<unknown>");
    case Variant::TInterface: return Ascii("<unknown interface>");
    case Variant::TError: return FormatErrorChain(value.GetError());
    default: break;
  }
  try {
    return ToText(value).Text();
  } catch (const Variant::Error&) {
    return Ascii("<unknown>");
  }
}

}  // namespace

String FormatVariantMessage(const UChar16* pattern, const Variant* arguments, int count) {
  std::vector<Common::UString> texts;
  for (int i = 0; i < count; ++i) texts.push_back(ArgumentText(arguments[i]));
  return String(SubstituteArgs16(pattern ? Common::UString(pattern) : Common::UString(), texts));
}

String FormatVariantDate(double date) {
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kShort));
  if (!format) return String();
  icu::UnicodeString text;
  format->format(date, text);
  return String(reinterpret_cast<const UChar16*>(text.getBuffer()), static_cast<std::size_t>(text.length()));
}

}  // namespace Processor

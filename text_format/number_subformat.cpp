/*
 * Writes a numeric argument in the way its style names. "integer" applies the ICU pattern found in
 * the extra component, "hex" and "simple" use the library's own text functions, and any other
 * style, an empty one included, goes to the default locale's number format. That last formatter is
 * created on first use and kept in m_number. Arguments that are not numbers are asserted and write
 * nothing.
 */
#include <unicode/decimfmt.h>

#include "core/common/assert.h"
#include "text_format/subformats.h"
#include "text_format/text_functions.h"

namespace TextFormat {
namespace {

constexpr const char kSource[] = "text_format/number_subformat";

UString FromIcu(const icu::UnicodeString& text) {
  return UString(reinterpret_cast<const unsigned short*>(text.getBuffer()), static_cast<std::size_t>(text.length()));
}

// An ICU decimal format of the pattern in the default locale; false (and
// a report) when ICU refuses the pattern.
bool FormatWithPattern(UString& out, const UString& pattern, const FormatArgument& argument) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString icuPattern(reinterpret_cast<const char16_t*>(pattern.c_str()),
                                      static_cast<std::int32_t>(pattern.size()));
  icu::DecimalFormat format(icuPattern, status);
  if (U_FAILURE(status)) {
    AssertFailed("false", kSource, __LINE__);
    return false;
  }
  icu::UnicodeString text;
  if (Tag(argument) == ArgDouble)
    format.format(std::get<double>(argument), text);
  else if (Tag(argument) == ArgSigned)
    format.format(static_cast<int64_t>(std::get<std::int64_t>(argument)), text);
  else
    format.format(static_cast<int64_t>(std::get<std::uint64_t>(argument)), text);
  out += FromIcu(text);
  return true;
}

// The comparison is exact and case matters: "Hex" is not "hex" and ends up in the locale's format.
bool Is(const UString& text, const char* ascii) { return text == Widen(ascii); }

}  // namespace

void NumberSubformat::Format(UString& out, const FormatArgument& argument, const UString components[kComponentCount]) {
  const std::int32_t tag = Tag(argument);
  if (tag != ArgDouble && tag != ArgSigned && tag != ArgUnsigned) {
    AssertFailed("false", kSource, __LINE__);
    return;
  }
  UString style = components[ComponentStyle];
  TrimSpaces(style);
  if (Is(style, "integer")) {
    // The pattern is not trimmed as the style is, so its spaces reach the output. In an English
    // locale the pattern "000" turns 7 into "007". A refused pattern falls through to plain text
    // below.
    if (FormatWithPattern(out, components[ComponentExtra], argument)) return;
    if (tag == ArgDouble)
      out += FormatFixed9(std::get<double>(argument));
    else if (tag == ArgSigned)
      out += FormatSignedDecimal(std::get<std::int64_t>(argument));
    else
      out += FormatSignedDecimal(static_cast<std::int64_t>(std::get<std::uint64_t>(argument)));
    return;
  }
  if (Is(style, "hex")) {
    // A double has no hex form here: it is reported and nothing is written.
    if (tag == ArgDouble)
      AssertFailed("false", kSource, __LINE__);
    else if (tag == ArgSigned)
      out += FormatSignedHex(std::get<std::int64_t>(argument));
    else
      out += FormatHex64(std::get<std::uint64_t>(argument));
    return;
  }
  if (Is(style, "simple")) {
    if (tag == ArgDouble)
      out += FormatFixed9(std::get<double>(argument));
    else if (tag == ArgSigned)
      out += FormatSignedDecimal(std::get<std::int64_t>(argument));
    else
      out += FormatUnsignedDecimal(std::get<std::uint64_t>(argument));
    return;
  }
  // Reached by each style not handled above, so a misspelt style still yields a number and no
  // report.
  if (!m_number) CreateNumberFormat(m_number);
  if (tag == ArgDouble)
    out += m_number->Format(std::get<double>(argument));
  else if (tag == ArgSigned)
    out += m_number->Format(std::get<std::int64_t>(argument));
  else
    out += m_number->Format(std::get<std::uint64_t>(argument));
}

}  // namespace TextFormat

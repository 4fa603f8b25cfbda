/*
 * Picks the wording that agrees in number with an argument, as in "1 file" and "5 files". Format
 * turns the argument into a form number and passes the style's items to RunItems; SelectItem
 * compares an item's leading number with that form. The two methods share m_form, m_matched and
 * m_fallback, so Format must set all three before RunItems. When no item matches, the text of the
 * last item tried is written.
 */
#include <cmath>

#include "core/common/assert.h"
#include "core/common/number_text.h"
#include "text_format/subformats.h"
#include "text_format/text_functions.h"

namespace TextFormat {
namespace {

constexpr const char kSource[] = "text_format/concord_subformat";

// Three forms, as Russian has them, from the value's last two digits.
std::int32_t ThreeForms(std::uint64_t magnitude) {
  const std::uint64_t n = magnitude % 100;
  // The range 5 to 20 goes first because 11 to 14 end in 1 to 4 yet take form 2. So 21 gives 0, 22
  // gives 1, and 5, 11, 100 and 111 give 2.
  if (n >= 5 && n <= 20) return 2;
  if (n % 10 == 1) return 0;
  if (n % 10 >= 2 && n % 10 <= 4) return 1;
  return 2;
}

std::int32_t PluralForm(const FormatArgument& argument) {
  const bool twoForms = GetResourceNumber() != 0;
  switch (Tag(argument)) {
    case ArgDouble: {
      const double value = std::get<double>(argument);
      if (twoForms) return value == 1.0 ? 0 : 1;
      // An infinite value has no last digits: it counts as not integral.
      if (!std::isfinite(value) || value != std::trunc(value)) return 1;
      // Reduced modulo 100 before the cast, since converting a double beyond the 64-bit range is
      // undefined.
      return ThreeForms(static_cast<std::uint64_t>(std::fmod(std::fabs(value), 100.0)));
    }
    case ArgSigned: {
      const std::int64_t value = std::get<std::int64_t>(argument);
      if (twoForms) return value == 1 ? 0 : 1;
      return ThreeForms(Magnitude(value));
    }
    case ArgUnsigned: {
      const std::uint64_t value = std::get<std::uint64_t>(argument);
      if (twoForms) return value == 1 ? 0 : 1;
      return ThreeForms(value);
    }
    default: AssertFailed("false", kSource, __LINE__); return 0;
  }
}

}  // namespace

void ConcordSubformat::Format(UString& out, const FormatArgument& argument, const UString components[kComponentCount]) {
  m_fallback.clear();
  m_matched = false;
  m_form = PluralForm(argument);
  // Dates and errors are refused by the item parser: nothing is written.
  if (Tag(argument) > ArgString) {
    AssertFailed("false", kSource, __LINE__);
    return;
  }
  UString scratch;
  RunItems(scratch, argument, components[ComponentStyle]);
  out += m_matched ? scratch : m_fallback;
}

bool ConcordSubformat::SelectItem(UString& out, const FormatArgument&, const UString item[3]) {
  std::uint64_t limit = 0;
  if (ParseUnsignedText(item[0], limit) && limit == static_cast<std::uint64_t>(m_form)) {
    out += item[2];
    m_matched = true;
    return true;
  }
  // Overwritten on each miss, so the last item serves as the default.
  m_fallback = item[2];
  return false;
}

}  // namespace TextFormat

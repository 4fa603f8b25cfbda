// Variants to ICU's Formattable and through the ICU number format.
#include <unicode/fieldpos.h>
#include <unicode/fmtable.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/common/assert.h"
#include "processor/format/form_hex.h"
#include "processor/format/form_icu.h"

namespace Processor {
namespace {

constexpr const char kSource[] = "processor/format/variant_icu";

// TLong is read from its whole 64-bit payload and TULong as unsigned, so
// values past 32 bits (and past 2^63 for TULong) keep their magnitude.
bool ToFormattable(const Variant& value, icu::Formattable& out) {
  switch (value.GetType()) {
    case Variant::TDate: out = icu::Formattable(value.GetDate(), icu::Formattable::kIsDate); return true;
    case Variant::TDouble: out = icu::Formattable(value.GetDouble()); return true;
    case Variant::TLong: out = icu::Formattable(static_cast<std::int64_t>(value.GetLong())); return true;
    // Formattable's integers are signed, so a value up to INT64_MAX goes in as one and a larger
    // one as decimal digits. For example 2^63 goes in as "9223372036854775808"; cast to int64 it
    // would turn negative.
    case Variant::TULong: {
      const std::uint64_t number = value.GetULong();
      if (number <= static_cast<std::uint64_t>(INT64_MAX)) {
        out = icu::Formattable(static_cast<std::int64_t>(number));
      } else {
        UErrorCode status = U_ZERO_ERROR;
        const std::string digits = std::to_string(number);
        out = icu::Formattable(icu::StringPiece(digits), status);
        if (U_FAILURE(status)) return false;
      }
      return true;
    }
    case Variant::TString: {
      const String& text = value.GetString();
      out = icu::Formattable(icu::UnicodeString(reinterpret_cast<const char16_t*>(text.Terminated()),
                                                static_cast<std::int32_t>(text.Length())));
      return true;
    }
    // Format hands TLong64 and TULong64 to the radix writer before it calls here, so those two
    // don't reach this report.
    default: AssertFailed("false", kSource, 44); return false;
  }
}

// These kinds bypass ICU and the locale: both methods below pass them, with minDigits, to the
// plain radix-10 writer.
bool IsRadixKind(const Variant& value) {
  return value.GetType() == Variant::TLong64 || value.GetType() == Variant::TULong64;
}

}  // namespace

// minDigits counts only for the radix kinds; the ICU path ignores it. Clearing out first means
// that an early return of 0 leaves it empty instead of holding earlier text.
std::int32_t NumberFormatICU::Format(String& out, const Variant& value, std::int32_t minDigits) {
  out.Clear();
  if (IsRadixKind(value)) return NumberFormatHEX(10).Format(out, value, minDigits);
  icu::Formattable number;
  if (!ToFormattable(value, number) || !m_formatter) return 0;
  icu::UnicodeString text;
  UErrorCode status = U_ZERO_ERROR;
  icu::FieldPosition position(icu::FieldPosition::DONT_CARE);
  m_formatter->format(number, text, position, status);
  // ICU refuses dates and texts; any failure gives no text.
  if (U_FAILURE(status) || text.isBogus()) return 0;
  out.Append(reinterpret_cast<const UChar16*>(text.getBuffer()), static_cast<std::size_t>(text.length()));
  return static_cast<std::int32_t>(out.Length());
}

std::int32_t NumberFormatICU::FormatToBuffer(UChar16* dest, std::size_t capacity, const Variant& value,
                                             std::int32_t minDigits) {
  if (IsRadixKind(value)) return NumberFormatHEX(10).FormatToBuffer(dest, capacity, value, minDigits);
  String text;
  // The result can be ignored: a failure leaves text empty, and dest then gets just a terminating
  // zero, provided capacity is at least 1.
  Format(text, value, minDigits);
  const std::size_t length = text.Length();
  // All or nothing: a text of 4 units fills a capacity of 4 without a terminating zero, gets one
  // at 5 and leaves dest untouched at 3. The result is 4 each time, so a caller can tell from it
  // that the buffer was too small.
  if (length <= capacity) {
    if (length) std::memcpy(dest, text.Terminated(), length * sizeof(UChar16));
    if (length < capacity) dest[length] = 0;
  }
  return static_cast<std::int32_t>(length);
}

}  // namespace Processor

// Numbers through ICU's number format of the default locale.
#include <unicode/numfmt.h>

#include "core/common/assert.h"
#include "text_format/formatters.h"
#include "text_format/text_functions.h"

namespace TextFormat {
namespace {

constexpr const char kSource[] = "text_format/number_format_icu";

// The length is passed explicitly because ICU's buffer need not end in a zero.
UString FromIcu(const icu::UnicodeString& text) {
  return UString(reinterpret_cast<const unsigned short*>(text.getBuffer()), static_cast<std::size_t>(text.length()));
}

// Holds one ICU formatter for its whole life. If ICU could not make it, the pointer stays null,
// and from then on each Format returns an empty string and Parse returns 0.
class NumberFormatIcu final : public NumberFormat {
 public:
  NumberFormatIcu() {
    UErrorCode status = U_ZERO_ERROR;
    IcuNumberFormat.reset(icu::NumberFormat::createInstance(status));
    if (U_FAILURE(status)) {
      AssertFailed("U_SUCCESS(status)", kSource, __LINE__);
      IcuNumberFormat.reset();
    }
    if (!IcuNumberFormat) AssertFailed("IcuNumberFormat.get()", kSource, __LINE__);
  }

  UString Format(double value) override {
    if (!IcuNumberFormat) return UString();
    icu::UnicodeString text;
    return FromIcu(IcuNumberFormat->format(value, text));
  }

  UString Format(std::int64_t value) override {
    if (!IcuNumberFormat) return UString();
    icu::UnicodeString text;
    return FromIcu(IcuNumberFormat->format(static_cast<int64_t>(value), text));
  }

  UString Format(std::uint64_t value) override {
    if (!IcuNumberFormat) return UString();
    // ICU is called with signed 64-bit values here, so values from 9223372036854775808 up are
    // asserted and written as plain decimal, without the locale's grouping.
    if (value < 0x8000000000000000ull) return Format(static_cast<std::int64_t>(value));
    AssertFailed("false", kSource, __LINE__);
    return FormatUnsignedDecimal(value);
  }

  std::int32_t Parse(const UString& text, double& value) override {
    if (!IcuNumberFormat) return 0;
    // This constructor borrows the characters instead of copying them, so text must stay unchanged
    // while unicode is in use.
    const icu::UnicodeString unicode(false, reinterpret_cast<const char16_t*>(text.c_str()),
                                     static_cast<std::int32_t>(text.size()));
    icu::Formattable result;
    icu::ParsePosition position(0);
    IcuNumberFormat->parse(unicode, result, position);
    // ICU leaves the position at 0 when no number starts the text. In an English locale "1,234 KB"
    // sets value to 1234 and returns 5.
    if (position.getIndex() == 0) return 0;
    switch (result.getType()) {
      case icu::Formattable::kDouble: value = result.getDouble(); break;
      case icu::Formattable::kLong: value = result.getLong(); break;
      case icu::Formattable::kInt64: value = static_cast<double>(result.getInt64()); break;
      default: AssertFailed("false", kSource, __LINE__); break;
    }
    return position.getIndex();
  }

  // The setting stays on the shared formatter and affects later Format calls until it is changed
  // again.
  void SetMaximumFractionDigits(std::int32_t digits) override {
    if (IcuNumberFormat) IcuNumberFormat->setMaximumFractionDigits(digits);
  }

 private:
  std::unique_ptr<icu::NumberFormat> IcuNumberFormat;
};

}  // namespace

std::unique_ptr<NumberFormat>& CreateNumberFormat(std::unique_ptr<NumberFormat>& out) {
  out = std::make_unique<NumberFormatIcu>();
  return out;
}

}  // namespace TextFormat

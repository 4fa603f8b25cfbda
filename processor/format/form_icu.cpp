/*
 * Puts ICU number formatters behind the NumberFormat interface and hands them out.
 * CreateNumberFormat gives a default-locale formatter for mode 0 and plain digits for other modes,
 * while CreatePatternNumberFormat builds one from an ICU pattern. When ICU reports a failure, both
 * wrap a null formatter, which reads and writes nothing. DefaultLocaleNumberFormat keeps one
 * formatter per thread and rebuilds it when the default locale's name changes.
 */
#include "processor/format/form_icu.h"

#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/parsepos.h>
#include <unicode/unistr.h>

#include <string>

#include "core/common/assert.h"
#include "processor/format/form_hex.h"

namespace Processor {
namespace {

constexpr const char kSource[] = "processor/format/form_icu";

icu::UnicodeString AsUnicode(const String& text) {
  return icu::UnicodeString(reinterpret_cast<const char16_t*>(text.Terminated()),
                            static_cast<std::int32_t>(text.Length()));
}

}  // namespace

NumberFormatICU::NumberFormatICU(icu::NumberFormat* formatter) : m_formatter(formatter) {}

NumberFormatICU::~NumberFormatICU() = default;

double NumberFormatICU::Parse(const String& text, std::int32_t* consumed) {
  if (consumed) *consumed = 0;
  if (!m_formatter) return 0;
  icu::Formattable result;
  icu::ParsePosition position(0);
  m_formatter->parse(AsUnicode(text), result, position);
  // ICU leaves the position at 0 when no number starts the text, so such text gives 0 with
  // consumed 0.
  if (position.getIndex() <= 0) return 0;
  if (consumed) *consumed = position.getIndex();
  UErrorCode status = U_ZERO_ERROR;
  switch (result.getType()) {
    // getDouble converts the integer types too; past 2^53 the result may be rounded.
    case icu::Formattable::kLong:
    case icu::Formattable::kInt64:
    case icu::Formattable::kDouble: return result.getDouble(status);
    default: AssertFailed("false", kSource, 86); return 0;
  }
}

void NumberFormatICU::SetMaximumFractionDigits(std::int32_t digits) {
  if (m_formatter) m_formatter->setMaximumFractionDigits(digits);
}

std::unique_ptr<NumberFormat> CreateNumberFormat(std::int32_t mode) {
  if (mode == 0) {
    UErrorCode status = U_ZERO_ERROR;
    icu::NumberFormat* formatter = icu::NumberFormat::createInstance(status);
    if (U_FAILURE(status)) {
      delete formatter;
      formatter = nullptr;
    }
    return std::make_unique<NumberFormatICU>(formatter);
  }
  return std::make_unique<NumberFormatHEX>(mode == 1 ? 16 : 10);
}

NumberFormat& DefaultLocaleNumberFormat() {
  // Making an ICU formatter costs far more than a message; the locale's name
  // tells when the one made is out of date.
  struct Made {
    std::string locale;
    std::unique_ptr<NumberFormat> format;
  };
  // One per thread, so no lock is needed. The returned reference holds until this thread calls
  // again after a locale change.
  thread_local Made made;
  const char* locale = icu::Locale::getDefault().getName();
  if (!made.format || made.locale != locale) {
    made.format = CreateNumberFormat(0);
    made.locale = locale;
  }
  return *made.format;
}

std::unique_ptr<NumberFormat> CreatePatternNumberFormat(const String& pattern) {
  UErrorCode status = U_ZERO_ERROR;
  // The DecimalFormat adopts the symbols, so they are not deleted here. A failure already in
  // status carries on through its constructor.
  auto* symbols = new icu::DecimalFormatSymbols(status);
  // A pattern ICU cannot build a formatter from gives one that writes nothing.
  icu::DecimalFormat* formatter = new icu::DecimalFormat(AsUnicode(pattern), symbols, status);
  if (U_FAILURE(status)) {
    delete formatter;
    formatter = nullptr;
  }
  return std::make_unique<NumberFormatICU>(formatter);
}

}  // namespace Processor

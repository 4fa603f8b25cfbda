#pragma once
// ICU's number format in the default locale: grouping, the locale's decimal
// separator, at most 3 fraction digits unless set otherwise, rounded half
// to even. TLong64 and TULong64 are written as plain decimal digits.
#include <unicode/numfmt.h>

#include <memory>

#include "processor/format/number_format.h"

namespace Processor {

class NumberFormatICU final : public NumberFormat {
 public:
  // Takes ownership; a null formatter (ICU could not make one) writes and
  // reads nothing.
  explicit NumberFormatICU(icu::NumberFormat* formatter);
  ~NumberFormatICU() override;

  std::int32_t Format(String& out, const Variant& value, std::int32_t minDigits) override;
  double Parse(const String& text, std::int32_t* consumed) override;
  void SetMaximumFractionDigits(std::int32_t digits) override;
  // Copied only when the text fits; a terminating zero when there is room.
  // Returns the text's full length.
  std::int32_t FormatToBuffer(UChar16* dest, std::size_t capacity, const Variant& value,
                              std::int32_t minDigits) override;

 private:
  std::unique_ptr<icu::NumberFormat> m_formatter;
};

}  // namespace Processor

#pragma once
// Plain digits in radix 16 ("0123456789ABCDEF") or 10: no sign, no prefix,
// no grouping. TLong and TULong are written from their low 32 bits,
// TLong64 and TULong64 from all 64, negative values as two's complement.
#include "processor/format/number_format.h"

namespace Processor {

class NumberFormatHEX final : public NumberFormat {
 public:
  explicit NumberFormatHEX(std::int32_t radix) : m_radix(radix) {}

  // Into a 33-unit buffer, so minDigits above 33 are cut there.
  std::int32_t Format(String& out, const Variant& value, std::int32_t minDigits) override;
  // Digits of the radix after an optional sign; "0x" after leading zeros
  // switches to radix 16. A digit that would take the value past 64 bits
  // ends the number and is not consumed.
  double Parse(const String& text, std::int32_t* consumed) override;
  void SetMaximumFractionDigits(std::int32_t) override {}
  // A buffer too small keeps the least significant digits; no terminating
  // zero is written.
  std::int32_t FormatToBuffer(UChar16* dest, std::size_t capacity, const Variant& value,
                              std::int32_t minDigits) override;

 private:
  std::int32_t m_radix;
};

}  // namespace Processor

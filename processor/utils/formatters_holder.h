#pragma once
// The formatters behind variant text and numbers, made once per library
// lifetime: radix 16, radix 10 and ICU's decimal format.
#include <memory>

#include "processor/format/number_format.h"
#include "processor/ref/singleton.h"

namespace Processor {

class FormattersHolder : public RefObject {
 public:
  FormattersHolder();
  ~FormattersHolder() override;

  NumberFormat& Hex() { return *m_hex; }
  NumberFormat& Decimal() { return *m_decimal; }
  NumberFormat& Icu() { return *m_icu; }

  // A byte size with its unit ("1.5 KB") as a byte count; consumed receives
  // the code units read. Until sizes have a format of their own nothing is
  // read (0 consumed).
  double ParseSize(const String& text, std::int32_t* consumed);

 private:
  std::unique_ptr<NumberFormat> m_hex;
  std::unique_ptr<NumberFormat> m_decimal;
  std::unique_ptr<NumberFormat> m_icu;
};

using Formatters = Singleton<FormattersHolder, true>;

}  // namespace Processor

#pragma once
// The formatters behind variant text and numbers, made once per library
// lifetime: radix 16, radix 10, ICU's decimal format and the byte sizes.
#include <memory>

#include "processor/format/number_format.h"
#include "processor/format/size_format.h"
#include "processor/ref/singleton.h"

namespace Processor {

class FormattersHolder : public RefObject {
 public:
  FormattersHolder();
  ~FormattersHolder() override;

  NumberFormat& Hex() { return *m_hex; }
  NumberFormat& Decimal() { return *m_decimal; }
  NumberFormat& Icu() { return *m_icu; }
  SizeFormat& Size() { return *m_size; }

 private:
  std::unique_ptr<NumberFormat> m_hex;
  std::unique_ptr<NumberFormat> m_decimal;
  std::unique_ptr<NumberFormat> m_icu;
  std::unique_ptr<SizeFormat> m_size;
};

using Formatters = Singleton<FormattersHolder, true>;

}  // namespace Processor

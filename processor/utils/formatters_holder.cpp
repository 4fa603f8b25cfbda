#include "processor/utils/formatters_holder.h"

namespace Processor {

FormattersHolder::FormattersHolder()
    : m_hex(CreateNumberFormat(1)), m_decimal(CreateNumberFormat(2)), m_icu(CreateNumberFormat(0)) {}

FormattersHolder::~FormattersHolder() = default;

double FormattersHolder::ParseSize(const String&, std::int32_t* consumed) {
  if (consumed) *consumed = 0;
  return 0;
}

}  // namespace Processor

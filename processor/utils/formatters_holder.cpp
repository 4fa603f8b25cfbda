/*
 * Creates the four formatters together; the unique_ptr members free them along with the holder.
 */
#include "processor/utils/formatters_holder.h"

namespace Processor {

FormattersHolder::FormattersHolder()
    : m_hex(CreateNumberFormat(1)),
      m_decimal(CreateNumberFormat(2)),
      m_icu(CreateNumberFormat(0)),
      m_size(CreateSizeFormat()) {}

FormattersHolder::~FormattersHolder() = default;

}  // namespace Processor

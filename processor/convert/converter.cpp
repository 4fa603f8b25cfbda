/*
 * Turns a numeric type into a new converter that the caller owns; types 2 and 3 wrap an ICU
 * converter that belongs to the shared context, which is acquired on the way and made then if need
 * be.
 */
#include "processor/convert/converter.h"

#include "processor/convert/converter_context.h"
#include "processor/convert/converters.h"

namespace Processor {

std::unique_ptr<Converter> CreateConverter(std::uint32_t type) {
  switch (type) {
    case 0: return std::make_unique<ConverterICU>(nullptr);
    case 1: return std::make_unique<ConverterUTF8>();
    case 2: return std::make_unique<ConverterStd>(GetConsoleConverter(*AcquireNumberContext()));
    case 3: return std::make_unique<ConverterStd>(GetDefaultConverter(*AcquireNumberContext()));
    case 4: return std::make_unique<ConverterEncode>(ConverterEncode::kMarker);
    default: return nullptr;
  }
}

std::unique_ptr<Converter> CreateConverter(std::uint32_t type, std::uint32_t) { return CreateConverter(type); }

}  // namespace Processor

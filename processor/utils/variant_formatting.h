#pragma once
// Texts that variants need from formats built elsewhere in the library:
// the catalogue patterns of the variant and enumeration errors, and dates.
#include "processor/utils/string16.h"
#include "processor/utils/variant.h"

namespace Processor {

// The pattern with "{N}" filled by argument N, each argument written as the
// message formats write an untyped placeholder. Never throws a conversion
// error, so error texts can be made from any variant.
String FormatVariantMessage(const UChar16* pattern, const Variant* arguments, int count);

// A non-zero TDate's text: ICU's short date in the default locale and time
// zone.
String FormatVariantDate(double date);

}  // namespace Processor

#pragma once
// Texts that variants need from formats built elsewhere in the library:
// the catalogue patterns of the variant and enumeration errors, and dates.
#include "processor/utils/string16.h"
#include "processor/utils/variant.h"

namespace Processor {

// The pattern formatted by the message-format engine. Untyped placeholders
// never throw a conversion error, so error texts can be made from any variant.
String FormatVariantMessage(const UChar16* pattern, const Variant* arguments, int count);

// A non-zero TDate's text: the date format of kind 0 (short style).
String FormatVariantDate(double date);

}  // namespace Processor

#pragma once
// 8-bit text as a String one unit per byte, without UTF-8 decoding, so that
// bytes of any encoding (file names included) come back unchanged.
#include "processor/utils/string16.h"

namespace Processor {

// Null gives an empty text.
String MakeProcessorString(const char* text);
// out is replaced.
void MakeProcessorString(String& out, const char* text);

}  // namespace Processor

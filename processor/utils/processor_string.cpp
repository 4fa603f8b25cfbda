/*
 * Widens 8-bit text into 16-bit units, one byte at a time.
 */
#include "processor/utils/processor_string.h"

namespace Processor {

String MakeProcessorString(const char* text) {
  String out;
  MakeProcessorString(out, text);
  return out;
}

void MakeProcessorString(String& out, const char* text) {
  out.Clear();
  // Without the unsigned step, byte 0xE9 would become 0xFFE9 where char is signed.
  for (; text && *text; ++text) out.Append(static_cast<UChar16>(static_cast<unsigned char>(*text)));
}

}  // namespace Processor

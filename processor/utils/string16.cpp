/*
 * Fills strings from 16-bit, UTF-8 or ASCII text, treating null as empty.
 */
#include "processor/utils/string16.h"

#include "core/common/text_conversion.h"

namespace Processor {

String::String(const UChar16* text) {
  if (text) m_text = text;
}

String::String(const UChar16* text, std::size_t length) {
  // Copies exactly length units, zeros included.
  if (text) m_text.assign(text, length);
}

String::String(const char* text) {
  if (text) Utf8ToUtf16(m_text, text, kUpToNul);
}

String& String::AppendAscii(const char* text) {
  // The cast keeps bytes from 0x80 up from being sign-extended.
  for (; text && *text; ++text) m_text.push_back(static_cast<unsigned char>(*text));
  return *this;
}

}  // namespace Processor

// Plural forms under a catalogue whose language number is 0, as the Russian
// catalogue's is. The probe puts a copy of the built-in catalogue with that
// number in place before it formats anything.
#include <unicode/locid.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/common/resource/message_table.h"
#include "processor/format/message_format.h"

namespace {

std::vector<unsigned char> g_image;

void UseLanguageNumberZero() {
  const unsigned char* builtin = GetBuiltinMessageImage();
  std::uint32_t size = 0;
  std::memcpy(&size, builtin, sizeof size);
  g_image.assign(builtin, builtin + size);
  const auto* number = static_cast<const unsigned char*>(GetMessageTextRaw(MSG_LANGUAGE_NUMBER.offset));
  g_image[static_cast<std::size_t>(number - builtin)] = '0';
  SetCurrentMessageImage(g_image.data());
}

void Print(const Processor::String& text) {
  for (std::size_t i = 0; i < text.Length(); ++i) std::putchar(text[i] < 128 ? static_cast<char>(text[i]) : '?');
  std::putchar('\n');
}

}  // namespace

int main() {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  UseLanguageNumberZero();
  auto format = Processor::CreateMessageFormat();
  const double values[] = {1, 21, 101, 2, 3, 4, 22, 0, 5, 11, 20, 111, 2.5};
  for (double value : values) {
    Processor::Variant argument;
    argument.SetDouble(value);
    Processor::String out;
    format->Format(out, Processor::String().AppendAscii("{0}: {0,concord,0#one|1#few|2#many}"), &argument, 1);
    // Form 2 has no item here: the last item's text stands in.
    format->Format(out, Processor::String().AppendAscii(" / {0,concord,0#a|1#b}"), &argument, 1);
    Print(out);
  }
  return 0;
}

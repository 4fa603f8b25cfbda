// Plural forms in Russian: the program's archive holds a ru catalogue whose
// language number is 0. The probe switches the interface language to ru,
// names the catalogue in use and formats the concord forms of some values.
#include <unicode/locid.h>

#include <cstdio>
#include <string>

#include "core/common/language.h"
#include "core/common/resource/message_table.h"
#include "core/common/resource/resource_archive.h"
#include "processor/format/message_format.h"

namespace {

void Print(const Processor::String& text) {
  for (std::size_t i = 0; i < text.Length(); ++i) std::putchar(text[i] < 128 ? static_cast<char>(text[i]) : '?');
  std::putchar('\n');
}

}  // namespace

int main() {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  GetMessageText(MSG_LANGUAGE_NUMBER);
  ForceLanguage("ru");
  std::printf("catalogue %s, language number %s\n", GetCatalogueLanguage().c_str(),
              GetMessageText(MSG_LANGUAGE_NUMBER));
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

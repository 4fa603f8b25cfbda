// The shared converter context sets the C library's locale from the
// environment once per process. The probe makes a console converter, then
// shows the C locale's categories, a number written by the TextFormat
// engine, and the console converter's three modes on U+20AC.
#include <unicode/locid.h>

#include <clocale>
#include <cstdio>

#include "processor/convert/converter.h"
#include "processor/convert/converter_context.h"
#include "text_format/message_format.h"

int main() {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  std::printf("context before: %s\n", Processor::GetNumberContext() ? "made" : "none");
  auto console = Processor::CreateConverter(2);
  std::printf("context after: %s\n", Processor::GetNumberContext() ? "made" : "none");
  std::printf("LC_CTYPE %s\nLC_NUMERIC %s\n", std::setlocale(LC_CTYPE, nullptr), std::setlocale(LC_NUMERIC, nullptr));

  std::unique_ptr<TextFormat::MessageFormat> format;
  TextFormat::CreateMessageFormat(format);
  const TextFormat::FormatArgument value = 1.5;
  const TextFormat::UString pattern = {'{', '0', ',', 'n', 'u', 'm', 'b', 'e', 'r',
                                       ',', 's', 'i', 'm', 'p', 'l', 'e', '}'};
  const TextFormat::UString text = format->Format(pattern, &value, 1);
  std::printf("simple %s\n", std::string(text.begin(), text.end()).c_str());
  char printed[32];
  std::snprintf(printed, sizeof printed, "%.1f", 2.5);
  std::printf("printf %s\n", printed);

  const unsigned short euro[] = {'a', 0x20AC, 'b'};
  for (int mode = 0; mode <= 2; ++mode) {
    const bool supported = console->SetSubstitutionMode(mode);
    unsigned char bytes[16];
    const std::uint32_t n = console->FromUnicode(bytes, sizeof bytes, euro, 3);
    std::printf("mode %d %s:", mode, supported ? "set" : "refused");
    for (std::uint32_t i = 0; i < n; ++i) std::printf(" %02X", bytes[i]);
    std::printf("\n");
  }
  std::printf("mode 3 %s\n", console->SetSubstitutionMode(3) ? "set" : "refused");
  return 0;
}

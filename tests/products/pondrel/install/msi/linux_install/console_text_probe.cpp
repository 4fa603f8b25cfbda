// Console-text cases whose state is fixed once per process (the converter,
// the language), one case per run:
//   console_text_probe pointer    one message, one pointer; the language list
//   console_text_probe english    a translation the code page cannot show
//   console_text_probe utf8       no default converter at all
//   console_text_probe cut        cuts to a width while the text interface runs
//   console_text_probe screen     cuts to the screen's width
//   console_text_probe length     MessageTextLength
// The installer log goes to standard error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <slang.h>

#include "core/common/language.h"
#include "core/common/resource/message_table.h"
#include "processor/convert/converter.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/console_text_testing.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/newt.h"

namespace {

void PrintLanguages() {
  std::string list;
  for (const std::string& code : CopyLanguageList()) list += (list.empty() ? "" : ",") + code;
  std::printf("languages %s\n", list.c_str());
}

// The English catalogue with the letters message in Cyrillic: the test
// translation.
const unsigned char* CyrillicLettersImage() {
  static std::vector<unsigned char> image = [] {
    const unsigned char* builtin = GetBuiltinMessageImage();
    std::uint32_t size = 0;
    std::memcpy(&size, builtin, sizeof size);
    std::vector<unsigned char> copy(builtin, builtin + size);
    while (copy.size() % 2 != 0) copy.push_back(0);
    const std::uint32_t entry = MSG_CONSOLE_LETTERS_TEST.offset;
    const auto distance = static_cast<std::uint32_t>(copy.size() - entry);
    std::memcpy(copy.data() + entry, &distance, sizeof distance);
    for (unsigned short unit : {0x0430, 0x0020, 0x0431, 0x0020, 0x0432, 0x0000}) {
      copy.push_back(static_cast<unsigned char>(unit & 0xFF));
      copy.push_back(static_cast<unsigned char>(unit >> 8));
    }
    const auto total = static_cast<std::uint32_t>(copy.size());
    std::memcpy(copy.data(), &total, sizeof total);
    return copy;
  }();
  return image.data();
}

// Stands in for the catalogue loader: English is the built-in image, any
// other language the test translation.
void LoadTestCatalogue() {
  const std::vector<std::string> list = CopyLanguageList();
  const bool english = list.size() == 1 && list[0] == "en";
  SetCurrentMessageImage(english ? GetBuiltinMessageImage() : CyrillicLettersImage());
}

// A console whose code page holds ASCII only.
class AsciiConverter final : public Processor::Converter {
 public:
  AsciiConverter() : m_utf8(Processor::CreateConverter(1)) {}
  std::uint32_t MaxBytes(std::size_t units) override { return m_utf8->MaxBytes(units); }
  std::uint32_t MaxBytesFor(const Processor::String& text) override { return m_utf8->MaxBytesFor(text); }
  std::uint32_t ToUnicode(Processor::UChar16* dest, std::size_t capacity, const std::uint8_t* src,
                          std::size_t length) override {
    return m_utf8->ToUnicode(dest, capacity, src, length);
  }
  std::int32_t ToUnicodeString(Processor::String& out, const std::uint8_t* src, std::size_t length) override {
    return m_utf8->ToUnicodeString(out, src, length);
  }
  std::uint32_t FromUnicode(std::uint8_t* dest, std::size_t capacity, const Processor::UChar16* src,
                            std::size_t count) override {
    for (std::size_t i = 0; i < count; ++i) {
      if (src[i] > 0x7F) return 0;
    }
    return m_utf8->FromUnicode(dest, capacity, src, count);
  }
  std::int32_t FromUnicodeString(std::uint8_t* dest, std::int32_t capacity, const Processor::String& text) override {
    return static_cast<std::int32_t>(
        FromUnicode(dest, static_cast<std::size_t>(capacity), text.Terminated(), text.Length()));
  }
  bool SetSubstitutionMode(std::int32_t) override { return true; }

 private:
  std::unique_ptr<Processor::Converter> m_utf8;
};

std::unique_ptr<Processor::Converter> MakeAsciiConverter() { return std::make_unique<AsciiConverter>(); }
std::unique_ptr<Processor::Converter> MakeNoConverter() { return nullptr; }

int Pointer() {
  static const unsigned short message[] = {u'O', u'n', u'e', 0x00A0, u'm', u'e', u's', u's', u'a', u'g', u'e', 0};
  std::printf("init %d\n", InitTextConverter() ? 1 : 0);
  const char* first = ConsoleText(message, 0);
  std::printf("%s %s\n", first, ConsoleText(message, 0) == first ? "same" : "other");
  std::printf("%s\n", ConsoleText(GetMessageText(MSG_CONSOLE_LETTERS_TEST), 0));
  PrintLanguages();
  return 0;
}

int English() {
  SetDefaultConverterFactoryForTesting(MakeAsciiConverter);
  ForceLanguage("ru");
  AddLanguageListener(LoadTestCatalogue);
  std::printf("init %d\n", InitTextConverter() ? 1 : 0);
  PrintLanguages();
  std::printf("%s\n", ConsoleText(GetMessageText(MSG_CONSOLE_LETTERS_TEST), 0));
  return 0;
}

int Utf8() {
  SetDefaultConverterFactoryForTesting(MakeNoConverter);
  std::printf("init %d\n", InitTextConverter() ? 1 : 0);
  static const unsigned short message[] = {u'x', 0x00E9, 0};
  std::printf("%s\n", ConsoleText(message, 0));
  return 0;
}

// "<width>: <text> [cached|new]" with the text's columns.
void Cut(const unsigned short* message, int width) {
  const char* cached = ConsoleText(message, 0);
  const char* text = ConsoleText(message, width);
  std::printf("%d: %s (%d columns, %s)\n", width, text, TextDisplayWidth(text, std::strlen(text)),
              text == cached ? "cached" : "new");
  // A cut is a buffer of its own.
  if (text != cached) free(const_cast<char*>(text));
}

int CutCases() {
  // 80 columns, then a few more.
  static unsigned short longer[91];
  for (int i = 0; i < 90; ++i) longer[i] = static_cast<unsigned short>(u'a' + i % 26);
  static const unsigned short shorter[] = {u's', u'h', u'o', u'r', u't', 0};
  // a b, U+1F600 (two columns), then c to h.
  static const unsigned short emoji[] = {u'a', u'b', 0xD83D, 0xDE00, u'c', u'd', u'e', u'f', u'g', u'h', 0};
  Cut(longer, 74);  // before the text interface: never cut
  TextUiActive = 1;
  Cut(longer, 74);
  Cut(shorter, 74);
  Cut(shorter, 1);
  Cut(shorter, 2);
  for (int width : {5, 6, 7}) Cut(emoji, width);
  // a to e, a combining acute accent (no column), then f to i.
  static const unsigned short accent[] = {u'a', u'b', u'c', u'd', u'e', 0x0301, u'f', u'g', u'h', u'i', 0};
  Cut(accent, 6);
  return 0;
}

// Widths -1 and -2 ask newt, which answers slang's screen columns.
int ScreenCases() {
  static unsigned short longer[91];
  for (int i = 0; i < 90; ++i) longer[i] = static_cast<unsigned short>(u'a' + i % 26);
  TextUiActive = 1;
  SLtt_Screen_Cols = 80;
  Cut(longer, -1);
  Cut(longer, -2);
  // Six columns less than a narrow screen still leaves room for the dots.
  SLtt_Screen_Cols = 7;
  Cut(longer, -2);
  return 0;
}

int Length() {
  static const unsigned short emoji[] = {u'a', u'b', 0xD83D, 0xDE00, 0};
  static const unsigned short empty[] = {0};
  std::printf("%u %u\n", MessageTextLength(emoji), MessageTextLength(empty));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  SetUnbufferedStream(TheInstallerLog, stderr);
  const std::string command = argv[1];
  if (command == "pointer") return Pointer();
  if (command == "english") return English();
  if (command == "utf8") return Utf8();
  if (command == "cut") return CutCases();
  if (command == "screen") return ScreenCases();
  if (command == "length") return Length();
  return 2;
}

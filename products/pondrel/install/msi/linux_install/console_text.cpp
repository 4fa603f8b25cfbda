#include "products/pondrel/install/msi/linux_install/console_text.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>

#include "core/common/language.h"
#include "core/common/resource/message_table.h"
#include "processor/convert/converter.h"
#include "processor/utils/string16.h"
#include "products/pondrel/install/msi/linux_install/console_text_testing.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/newt.h"

namespace {

// Stop at the first character the console's character set lacks: the
// conversion then produces nothing, which is what the letters test detects.
constexpr std::int32_t kStopAtUnconvertible = 2;

// Guards the converter and the cache.
std::recursive_mutex ConsoleTextMutex;
std::unique_ptr<Processor::Converter> ConsoleConverter;
DefaultConverterFactory DefaultFactory = nullptr;

struct ConsoleTextCache {
  std::map<const unsigned short*, const char*> texts;  // converted once, never freed
  std::map<const unsigned short*, unsigned> lengths;   // in UTF-16 units
};

ConsoleTextCache& TheCache() {
  static auto* cache = new ConsoleTextCache;  // lives to process end
  return *cache;
}

std::size_t Length(const unsigned short* text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

std::unique_ptr<Processor::Converter> CreateDefaultConverter() {
  std::unique_ptr<Processor::Converter> converter =
      DefaultFactory != nullptr ? DefaultFactory() : Processor::CreateConverter(0);
  if (converter) converter->SetSubstitutionMode(kStopAtUnconvertible);
  return converter;
}

// Whether the converter can show the current language's own letters.
bool ShowsLanguageLetters(Processor::Converter& converter) {
  const Processor::String letters(GetMessageText(MSG_CONSOLE_LETTERS_TEST));
  const std::uint32_t capacity = converter.MaxBytesFor(letters);
  auto bytes = std::make_unique<std::uint8_t[]>(capacity + 1);
  return converter.FromUnicode(bytes.get(), capacity, letters.Terminated(), letters.Length()) > 0;
}

// The units in the console character set as a new NUL-terminated text of
// calloc'ed bytes; null when nothing converted. Under the mutex.
char* ConvertUnits(const unsigned short* units, std::size_t count) {
  const std::uint32_t capacity = ConsoleConverter->MaxBytes(count);
  auto* text = static_cast<char*>(calloc(std::size_t(capacity) + 1, 1));
  if (text == nullptr) return nullptr;
  const std::uint32_t written =
      count == 0 ? 0 : ConsoleConverter->FromUnicode(reinterpret_cast<std::uint8_t*>(text), capacity, units, count);
  if (written == 0 && count != 0) {
    free(text);
    return nullptr;
  }
  text[written] = '\0';
  return text;
}

// The cached console text of a message and its length, converting it on the
// first call. Null (and nothing cached) when it does not convert.
const char* CachedText(const unsigned short* message) {
  std::lock_guard<std::recursive_mutex> lock(ConsoleTextMutex);
  ConsoleTextCache& cache = TheCache();
  auto found = cache.texts.find(message);
  if (found != cache.texts.end()) return found->second;
  Processor::String copy(message, Length(message));
  for (std::size_t i = 0; i < copy.Length(); ++i) {
    if (copy[i] == 0x00A0) copy.SetAt(i, u' ');
  }
  char* text = ConvertUnits(copy.Terminated(), copy.Length());
  if (text == nullptr) {
    LogInfo("String  conversion failed");
    return nullptr;
  }
  cache.texts.emplace(message, text);
  cache.lengths.emplace(message, static_cast<unsigned>(copy.Length()));
  return text;
}

int ColumnsFor(int width) {
  if (width != -1 && width != -2) return width;
  int columns = 0;
  int rows = 0;
  newtGetScreenSize(&columns, &rows);
  return width == -1 ? columns : columns - 6;
}

bool IsHighSurrogate(unsigned short unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(unsigned short unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The character at `at` and how many units it takes (2 for a surrogate pair).
std::size_t CharacterAt(const unsigned short* text, std::size_t length, std::size_t at, char32_t& code) {
  if (IsHighSurrogate(text[at]) && at + 1 < length && IsLowSurrogate(text[at + 1])) {
    code = 0x10000 + ((char32_t(text[at]) - 0xD800) << 10) + (text[at + 1] - 0xDC00);
    return 2;
  }
  code = text[at];
  return 1;
}

// Columns of a character as the console shows it (a no-break space shows as
// a blank); 0 for one of no or unknown width.
int ColumnsOf(char32_t code) {
  if (code == 0x00A0) return 1;
  const int columns = wcwidth(static_cast<wchar_t>(code));
  return columns > 0 ? columns : 0;
}

// The units of the message's first `fitting` characters of positive width
// (with the characters of no width among them), so that a surrogate pair is
// never split.
std::size_t UnitsOfCharacters(const unsigned short* message, std::size_t length, int fitting) {
  std::size_t units = 0;
  int counted = 0;
  while (units < length) {
    char32_t code = 0;
    const std::size_t used = CharacterAt(message, length, units, code);
    const bool hasWidth = ColumnsOf(code) > 0;
    if (hasWidth && counted == fitting) break;
    if (hasWidth) ++counted;
    units += used;
  }
  return units;
}

// Columns of the first `units` units, and where its last character starts.
int ColumnsOfUnits(const unsigned short* text, std::size_t units, std::size_t& lastStart) {
  int columns = 0;
  lastStart = 0;
  for (std::size_t at = 0; at < units;) {
    char32_t code = 0;
    lastStart = at;
    at += CharacterAt(text, units, at, code);
    columns += ColumnsOf(code);
  }
  return columns;
}

// The message cut to the characters that fit into `columns`, the last three
// units overwritten by "...", converted into a new buffer.
const char* CutText(const unsigned short* message, const char* console, int columns) {
  const std::size_t length = Length(message);
  const std::size_t units = UnitsOfCharacters(message, length, CharsFittingWidth(console, columns));
  Processor::String cut(message, units);
  // The console text shows blanks for no-break spaces; so does its cut.
  for (std::size_t i = 0; i < cut.Length(); ++i) {
    if (cut[i] == 0x00A0) cut.SetAt(i, u' ');
  }
  const std::size_t dots = std::min<std::size_t>(3, units);
  std::size_t keep = units - dots;
  // A pair the dots would halve goes whole.
  if (keep > 0 && IsHighSurrogate(cut[keep - 1])) --keep;
  // Units of no width (combining marks) among the overwritten ones free fewer
  // columns than the dots take: give up whole characters until they fit.
  std::size_t lastStart = 0;
  while (keep > 0 && ColumnsOfUnits(cut.Terminated(), keep, lastStart) + static_cast<int>(dots) > columns)
    keep = lastStart;
  cut.Resize(keep);
  for (std::size_t i = 0; i < dots; ++i) cut.Append(u'.');
  std::lock_guard<std::recursive_mutex> lock(ConsoleTextMutex);
  const char* text = ConvertUnits(cut.Terminated(), cut.Length());
  return text != nullptr ? text : console;
}

}  // namespace

void SetDefaultConverterFactoryForTesting(DefaultConverterFactory factory) { DefaultFactory = factory; }

bool InitTextConverter() {
  std::lock_guard<std::recursive_mutex> lock(ConsoleTextMutex);
  if (ConsoleConverter) return true;
  // The column widths of the cut follow the console's locale.
  std::setlocale(LC_CTYPE, "");
  std::unique_ptr<Processor::Converter> converter = CreateDefaultConverter();
  if (converter && ShowsLanguageLetters(*converter)) {
    LogInfo("Default text converter created OK.");
    ConsoleConverter = std::move(converter);
    return true;
  }
  converter.reset();
  LogInfo("Default text converter error. Switching to English.");
  ForceLanguage("en");
  converter = CreateDefaultConverter();
  if (converter && ShowsLanguageLetters(*converter)) {
    LogInfo("English texts are forced. Converter created OK.");
    ConsoleConverter = std::move(converter);
    return true;
  }
  converter.reset();
  ConsoleConverter = Processor::CreateConverter(1);
  ConsoleConverter->SetSubstitutionMode(kStopAtUnconvertible);
  LogInfo("Use UTF8 text converter.");
  return false;
}

const char* ConvertMessageText(const unsigned short* message, int width) {
  InitTextConverter();
  if (message == nullptr || message[0] == 0) return "";
  const char* text = CachedText(message);
  if (text == nullptr) return "";
  if (width == 0 || TextUiActive == 0) return text;
  // Fewer than three columns would leave no room for the dots.
  const int columns = std::max(ColumnsFor(width), 3);
  if (TextDisplayWidth(text, std::strlen(text)) <= columns) return text;
  return CutText(message, text, columns);
}

const char* ConsoleText(const unsigned short* message, int width) { return ConvertMessageText(message, width); }

unsigned MessageTextLength(const unsigned short* message) {
  if (message == nullptr || message[0] == 0) return 0;
  InitTextConverter();
  if (CachedText(message) == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> lock(ConsoleTextMutex);
  return TheCache().lengths[message];
}

char* ToConsoleText(const Processor::String& text) {
  InitTextConverter();
  std::lock_guard<std::recursive_mutex> lock(ConsoleTextMutex);
  const std::uint32_t capacity = ConsoleConverter->MaxBytesFor(text);
  auto* result = static_cast<char*>(malloc(std::size_t(capacity) + 1));
  if (result == nullptr) return nullptr;
  const std::int32_t written = text.IsEmpty()
                                   ? 0
                                   : ConsoleConverter->FromUnicodeString(reinterpret_cast<std::uint8_t*>(result),
                                                                         static_cast<std::int32_t>(capacity), text);
  result[written > 0 ? written : 0] = '\0';
  return result;
}

char* ToConsoleText(const Common::UString& text) { return ToConsoleText(Processor::String(text)); }

int CharsFittingWidth(const char* text, int width) {
  if (text == nullptr || text[0] == '\0' || width < 0) return -1;
  std::mbstate_t state{};
  const std::size_t length = std::strlen(text);
  std::size_t offset = 0;
  int sum = 0;
  int count = 0;
  while (offset < length && sum <= width) {
    wchar_t wide = 0;
    const std::size_t used = std::mbrtowc(&wide, text + offset, length - offset, &state);
    if (used == 0 || used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) break;
    offset += used;
    const int columns = wcwidth(wide);
    if (columns > 0) {
      sum += columns;
      ++count;
    }
  }
  return count - 1;
}

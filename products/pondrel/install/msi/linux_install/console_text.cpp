#include "products/pondrel/install/msi/linux_install/console_text.h"

#include <unicode/ustring.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "products/pondrel/install/msi/linux_install/install_log.h"

namespace {

// Guards the cache. The console converter is UTF-8 for now.
std::recursive_mutex ConsoleTextMutex;

std::map<const unsigned short*, const char*>& TextCache() {
  static auto* cache = new std::map<const unsigned short*, const char*>;  // lives to process end
  return *cache;
}

size_t Length(const unsigned short* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// The units in the console character set, or an empty string when they do not
// convert.
std::string Convert(const unsigned short* units, size_t count) {
  const auto* source = reinterpret_cast<const UChar*>(units);
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  u_strToUTF8(nullptr, 0, &needed, source, static_cast<int32_t>(count), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::string out(static_cast<size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), needed, nullptr, source, static_cast<int32_t>(count), &status);
  if (U_FAILURE(status)) return {};
  return out;
}

}  // namespace

bool InitTextConverter() {
  std::lock_guard<std::recursive_mutex> lock(ConsoleTextMutex);
  static bool reported = false;
  if (!reported) {
    reported = true;
    LogInfo("Use UTF8 text converter.");
  }
  return false;
}

const char* ConvertMessageText(const unsigned short* message, int width) {
  InitTextConverter();
  if (message == nullptr || message[0] == 0) return "";
  std::lock_guard<std::recursive_mutex> lock(ConsoleTextMutex);
  auto& cache = TextCache();
  auto found = cache.find(message);
  if (found != cache.end()) return found->second;
  std::basic_string<unsigned short> copy(message, Length(message));
  for (unsigned short& unit : copy) {
    if (unit == 0x00A0) unit = u' ';
  }
  std::string converted = Convert(copy.data(), copy.size());
  if (converted.empty()) {
    LogInfo("String  conversion failed");
    return "";
  }
  char* text = static_cast<char*>(malloc(converted.size() + 1));
  if (text == nullptr) return "";
  memcpy(text, converted.c_str(), converted.size() + 1);
  cache.emplace(message, text);
  return text;
}

const char* ConsoleText(const unsigned short* message, int width) { return ConvertMessageText(message, width); }

char* ToConsoleText(const Common::UString& text) {
  std::string converted = Convert(text.data(), text.size());
  char* result = static_cast<char*>(malloc(converted.size() + 1));
  if (result != nullptr) memcpy(result, converted.c_str(), converted.size() + 1);
  return result;
}

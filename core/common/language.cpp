/*
 * Turns the system's locale text, or a forced or stored one, into the list of language codes and
 * tells listeners when it is replaced. The first call of GetLanguageState builds the list from
 * what GetSystemLanguages reads, and BuildLanguageList adds the fallbacks. ForceLanguage later
 * swaps the list for a single code. List and listeners share one recursive mutex, held while
 * listeners run, so a listener may call back into these functions on its own thread.
 */
#include "core/common/language.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char kSystemI18nPath[] = "/etc/i18n";

struct Prefix {
  const char* prefix;
  const char* code;
};
// Matched as prefixes, so an encoding suffix does no harm: "zh_HK.UTF-8" gives zh_TW, while
// "zh_CN.UTF-8" matches no row and is cut to "zh".
constexpr Prefix kNormalization[] = {
    {"zh_TW", "zh_TW"}, {"zh_HK", "zh_TW"}, {"zh_MO", "zh_TW"}, {"zh_Hant", "zh_TW"},
    {"en_UK", "en_GB"}, {"pt_BR", "pt_BR"}, {"en_GB", "en_GB"},
};

const char* Fallback(const std::string& code) {
  if (code == "zh_TW") return "zh";
  if (code == "es") return "es_ES";
  if (code == "pt_BR") return "pt";
  return nullptr;
}

void AppendOnce(std::vector<std::string>& list, const std::string& code) {
  if (std::find(list.begin(), list.end(), code) == list.end()) list.push_back(code);
}

// Registrations whose first call is running; a listener added by such a call
// goes before the listener that added it.
int g_listener_depth = 0;

LanguageSettingHooks g_setting_hooks{nullptr, nullptr};

}  // namespace

std::string NormalizeLanguageName(const char* text) {
  if (!text) return std::string();
  for (const Prefix& p : kNormalization) {
    if (std::strncmp(text, p.prefix, std::strlen(p.prefix)) == 0) return p.code;
  }
  // The first test must come first: for an empty text, text[1] would lie past the terminator.
  if (text[0] == 0 || text[1] == 0) return std::string();
  return std::string(text, 2);
}

bool ReadSystemI18nLanguage(char* buffer, std::size_t size) {
  if (!buffer || size < 2) return false;
  const int fd = open(kSystemI18nPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t got = 0;
  if (lseek(fd, 5, SEEK_SET) == 5) {
    // read may deliver less than asked, so it is repeated until end of file, an error or a full
    // buffer; one byte stays free for the terminator.
    while (got < size - 1) {
      const ssize_t n = read(fd, buffer + got, size - 1 - got);
      if (n <= 0) break;
      got += std::size_t(n);
    }
  }
  close(fd);
  buffer[got] = 0;
  return got > 1;
}

bool ReadLangEnvironment(char* buffer, std::size_t size) {
  const char* lang = std::getenv("LANG");
  if (!lang || !buffer || size == 0) return false;
  std::strncpy(buffer, lang, size - 1);
  buffer[size - 1] = 0;
  return true;
}

std::vector<std::string> GetSystemLanguages() {
  char buffer[32];
  if (ReadSystemI18nLanguage(buffer, sizeof buffer)) return {NormalizeLanguageName(buffer)};
  if (ReadLangEnvironment(buffer, sizeof buffer)) return {NormalizeLanguageName(buffer)};
  return {};
}

// The order is the order of preference: {"pt_BR", "pt"} gives pt_BR, pt, the second "pt" being
// dropped because the fallback already added it.
std::vector<std::string> BuildLanguageList(const std::vector<std::string>& system) {
  std::vector<std::string> list;
  for (const std::string& code : system) {
    if (code.empty()) continue;
    AppendOnce(list, code);
    if (const char* fallback = Fallback(code)) AppendOnce(list, fallback);
  }
  if (list.empty()) list.push_back("en");
  return list;
}

LanguageState& GetLanguageState() {
  static LanguageState* state = [] {
    auto* s = new LanguageState;
    s->languages = BuildLanguageList(GetSystemLanguages());
    return s;
  }();
  // Never destroyed: listeners and lookups may run from exit hooks.
  return *state;
}

std::vector<std::string> CopyLanguageList() {
  LanguageState& state = GetLanguageState();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  return state.languages;
}

bool ForceLanguage(const char* text) {
  const std::string code = NormalizeLanguageName(text);
  if (code.empty()) return false;
  LanguageState& state = GetLanguageState();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  // A list that still carries a fallback counts as different: with {pt_BR, pt}, forcing "pt_BR"
  // drops "pt" and calls the listeners.
  if (state.languages.size() == 1 && state.languages[0] == code) return true;
  state.languages.assign(1, code);
  // A listener may register or remove listeners; call those present now.
  const std::vector<LanguageListener> listeners = state.listeners;
  for (LanguageListener listener : listeners) listener();
  return true;
}

bool SetLanguage(const char* text) {
  if (!ForceLanguage(text)) return false;
  // Stores the normalised code, not the caller's text, and does so even when the list already held
  // just that code.
  StoreLanguageSetting(NormalizeLanguageName(text).c_str());
  return true;
}

void AddLanguageListener(LanguageListener listener) {
  if (!listener) return;
  LanguageState& state = GetLanguageState();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  auto& list = state.listeners;
  if (std::find(list.begin(), list.end(), listener) != list.end()) return;
  // If B's first call registers C, the depth is 1 and C goes in before B; if C's first call then
  // registers D, the depth is 2 and the order is D, C, B. The minimum keeps the position inside
  // the list when a running call has removed listeners.
  const std::size_t depth = std::min<std::size_t>(std::size_t(g_listener_depth), list.size());
  list.insert(list.end() - std::ptrdiff_t(depth), listener);
  ++g_listener_depth;
  // Restores the depth even if the listener throws; declared after the lock, it is destroyed
  // before the mutex is released.
  struct DepthGuard {
    ~DepthGuard() { --g_listener_depth; }
  } guard;
  listener();
}

void RemoveLanguageListener(LanguageListener listener) {
  LanguageState& state = GetLanguageState();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  auto& list = state.listeners;
  list.erase(std::remove(list.begin(), list.end(), listener), list.end());
}

void SetLanguageSettingHooks(const LanguageSettingHooks& hooks) { g_setting_hooks = hooks; }

void StoreLanguageSetting(const char* code) {
  if (g_setting_hooks.store && code) g_setting_hooks.store(code);
}

bool LoadLanguageSetting(char* buffer, std::size_t size) {
  std::string code;
  if (!g_setting_hooks.load || !buffer || !g_setting_hooks.load(code)) return false;
  // Leaves room for the terminator: 8 bytes take a code of up to 7 characters, and a longer one is
  // refused rather than cut.
  if (code.size() >= size) return false;
  std::memcpy(buffer, code.c_str(), code.size() + 1);
  return true;
}

// Goes through ForceLanguage, not SetLanguage, so the loaded choice is not written back.
void RestoreLanguageSetting() {
  char buffer[8];
  if (LoadLanguageSetting(buffer, sizeof buffer)) ForceLanguage(buffer);
}

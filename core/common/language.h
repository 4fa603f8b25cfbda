#pragma once
// The interface language: one process-wide list of language codes, most
// preferred first, in the order localized resources are looked for, and the
// listeners that reload their data when it changes.
//
// A language code ("en", "de", "pt_BR", "zh_TW") names a folder of the
// resource archive; "en" stands for the archive's root.
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

using LanguageListener = void (*)();

struct LanguageState {
  std::vector<std::string> languages;
  // Guards the list and the listeners; listeners run under it.
  std::recursive_mutex mutex;
  std::vector<LanguageListener> listeners;
};

// The code for a locale text: "zh_TW", "zh_HK", "zh_MO", "zh_Hant" give zh_TW,
// "en_UK" and "en_GB" give en_GB, "pt_BR" gives pt_BR, anything else its
// first two characters; null or shorter than two characters the empty code.
std::string NormalizeLanguageName(const char* text);

// The process-wide state, built on first use from "/etc/i18n" or LANG, with
// the fallbacks zh_TW -> zh, es -> es_ES, pt_BR -> pt; "en" when neither
// gives a language.
LanguageState& GetLanguageState();
// The list for the system's languages: each non-empty code once, followed by
// its fallback; "en" when no code is left.
std::vector<std::string> BuildLanguageList(const std::vector<std::string>& system);
// A copy of the list, taken under the state's lock.
std::vector<std::string> CopyLanguageList();

// Makes the normalised code the only language and calls every listener when
// the list changed. False, with nothing changed, for an empty code.
bool ForceLanguage(const char* text);
// ForceLanguage, and on success StoreLanguageSetting of the code.
bool SetLanguage(const char* text);

// Registers the listener and calls it once at once; a listener that is
// already registered is neither added again nor called.
void AddLanguageListener(LanguageListener listener);
// Removes every registration of the listener.
void RemoveLanguageListener(LanguageListener listener);

// The stored choice (registry value "language" of HKLM\SOFTWARE\Zorvani\Global).
// The registry lies above this library, so these go through the hooks below,
// which the program sets (SetRegistryLanguageSettingHooks); without hooks
// nothing is stored and nothing is loaded.
void StoreLanguageSetting(const char* code);
bool LoadLanguageSetting(char* buffer, std::size_t size);
// LoadLanguageSetting into 8 bytes and ForceLanguage with it when present.
void RestoreLanguageSetting();

struct LanguageSettingHooks {
  void (*store)(const std::string& code);  // errors are the hook's to swallow
  bool (*load)(std::string& code);         // false when missing or not a string
};
void SetLanguageSettingHooks(const LanguageSettingHooks& hooks);

// The system's language: "/etc/i18n" after its first 5 bytes, else LANG.
std::vector<std::string> GetSystemLanguages();
bool ReadSystemI18nLanguage(char* buffer, std::size_t size);
bool ReadLangEnvironment(char* buffer, std::size_t size);

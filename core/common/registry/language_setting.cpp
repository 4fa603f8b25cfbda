/*
 * Keeps the language code as a text value under HKEY_LOCAL_MACHINE, converting between UTF-8 and
 * UTF-16 on the way. SetRegistryLanguageSettingHooks hands the store and load functions to the
 * language module, which reaches the registry through them. Store errors go to the callback held
 * in g_storeFailed, while a failed load just returns false.
 */
#include "core/include/common/registry/language_setting.h"

#include <sys/stat.h>

#include <atomic>
#include <string>

#include "core/common/language.h"
#include "core/common/registry/linux/standard_tree.h"
#include "core/common/text_conversion.h"
#include "core/include/common/registry/registry_access.h"

namespace {

const Common::UString kKeyPath = ToUtf16("SOFTWARE\\Zorvani\\Global");
const Common::UString kValueName = ToUtf16("language");

std::atomic<LanguageStoreFailure> g_storeFailed{nullptr};

void StoreInRegistry(const std::string& code) {
  Common::UString text;
  Utf8ToUtf16(text, code.c_str(), code.size());
  Common::Error error;
  Common::RegistrySetValue(error, HKEY_LOCAL_MACHINE, kKeyPath.c_str(), kValueName.c_str(), text);
  // Loaded once into a local, so the pointer tested is the pointer called even if another thread
  // replaces it.
  if (LanguageStoreFailure storeFailed = g_storeFailed.load(); error && storeFailed) storeFailed(code, error);
}

// On every false return code keeps the caller's value.
bool LoadFromRegistry(std::string& code) {
  // Without the system directory nothing is stored, and opening the
  // registry would make the directory: a run that only prints leaves none.
  const Common::UString system = Common::Registry::SystemRegistryDirectory();
  std::string directory;
  Utf16ToUtf8(directory, system.c_str(), system.size());
  struct stat info;
  if (stat(directory.c_str(), &info) != 0) return false;
  RegValueVariant value;
  if (Common::RegistryGetValue(HKEY_LOCAL_MACHINE, kKeyPath.c_str(), kValueName.c_str(), value, false)) return false;
  // A value of another type counts as no stored language.
  const Common::UString* text = std::get_if<Common::UString>(&value);
  if (text == nullptr) return false;
  Utf16ToUtf8(code, text->c_str(), text->size());
  return true;
}

}  // namespace

void SetRegistryLanguageSettingHooks(LanguageStoreFailure storeFailed) {
  // Set before the hooks, so that the first store through them can already report its failure.
  g_storeFailed.store(storeFailed);
  SetLanguageSettingHooks({StoreInRegistry, LoadFromRegistry});
}

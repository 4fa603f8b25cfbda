/*
 * Turns setting names into registry keys and values for reading and writing. Get and Set both go
 * through SplitSetting, which has ParseRegistryFormat cut the UTF-8 name and then converts the
 * halves to UTF-16. A malformed name is returned as an error before the registry is touched. Only
 * "/" separates parts here, so a name written with backslashes must be normalised first.
 */
#include "enterprise/common/settings/accessor/registry_accessor.h"

#include <vector>

#include "core/common/number_text.h"
#include "core/common/resource/message_table.h"
#include "core/common/text_conversion.h"
#include "core/include/common/registry/registry_access.h"

namespace Settings {
namespace {

Common::UString ToUtf16(const std::string& text) {
  Common::UString out;
  Utf8ToUtf16(out, text.c_str(), text.size());
  return out;
}

// The registry key path and value name of a setting, in UTF-16.
Common::Error SplitSetting(const std::string& name, Common::UString& keyPath, Common::UString& valueName) {
  std::string key, value;
  // An Error that holds a failure tests true, so the outputs are assigned only after a successful
  // parse.
  if (Common::Error error = ParseRegistryFormat(name, key, value)) return error;
  keyPath = ToUtf16(key);
  valueName = ToUtf16(value);
  return Common::Error();
}

}  // namespace

Common::Error ParseRegistryFormat(const std::string& name, std::string& keyPath, std::string& valueName) {
  std::vector<std::string> parts;
  SplitString(name, '/', parts);
  if (parts.size() >= 2) {
    std::string key = parts[0];
    // Stops short of the last part, which is the value name: "a/b/c/d" gives the key a\b\c and the
    // value d, while for "a/b" the loop does not run.
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) key += "\\" + parts[i];
    if (!key.empty() && !parts.back().empty()) {
      // Both outputs are written together, after the checks, so a refused name leaves them as they
      // were.
      keyPath = key;
      valueName = parts.back();
      return Common::Error();
    }
  }
  const Common::UString text = SubstituteArgs16(GetMessageText(MSG_SETTINGS_TAGPATH_WRONG), {ToUtf16(name)});
  return Common::Error(
      kSettingsErrorTagpathWrong, text.c_str(),
      Common::MakeErrorLocation("enterprise/common/settings/accessor/registry_accessor", "ParseRegistryFormat", 48));
}

Common::Error RegistryAccessor::Get(const std::string& name, Common::UString& value) {
  Common::UString keyPath, valueName;
  if (Common::Error error = SplitSetting(name, keyPath, valueName)) return error;
  return Common::RegistryReadValue(HKEY_LOCAL_MACHINE, keyPath.c_str(), valueName.c_str(), value, false);
}

Common::Error RegistryAccessor::Set(const std::string& name, const Common::UString& value) {
  Common::UString keyPath, valueName;
  if (Common::Error error = SplitSetting(name, keyPath, valueName)) return error;
  return Common::RegistrySetValue(HKEY_LOCAL_MACHINE, keyPath.c_str(), valueName.c_str(), RegValueVariant(value),
                                  false);
}

}  // namespace Settings

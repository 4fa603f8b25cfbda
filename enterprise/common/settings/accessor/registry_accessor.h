#pragma once
// Settings as string values of the registry below HKEY_LOCAL_MACHINE.
#include <string>

#include "enterprise/common/settings/accessor/accessor.h"

namespace Settings {

class RegistryAccessor final : public Accessor {
 public:
  const char* ClassName() const override { return "RegistryAccessor"; }
  void Refresh() override {}
  // The value must be a string ("TString").
  Common::Error Get(const std::string& name, Common::UString& value) override;
  // Creates the key when it is missing.
  Common::Error Set(const std::string& name, const Common::UString& value) override;
};

// Splits "a/b/c" into the key path "a\\b" and the value name "c"; empty inner
// parts stay. A name without "/", or with an empty key path or value name, is
// the error 0x278000E; the outputs then stay unchanged.
Common::Error ParseRegistryFormat(const std::string& name, std::string& keyPath, std::string& valueName);

inline constexpr std::uint32_t kSettingsErrorTagpathWrong = 0x278000E;

}  // namespace Settings

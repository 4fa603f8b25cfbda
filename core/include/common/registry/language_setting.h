#pragma once
// The interface language of earlier runs, kept as the string value "language"
// of HKEY_LOCAL_MACHINE\SOFTWARE\Zorvani\Global.
#include <string>

#include "core/common/error.h"

// Told of a store that did not reach the registry: the code and the reason.
using LanguageStoreFailure = void (*)(const std::string& code, const Common::Error& error);

// Makes StoreLanguageSetting and LoadLanguageSetting use that value. A store
// that fails changes nothing and goes to `storeFailed` when one is given; a
// load that fails finds nothing.
void SetRegistryLanguageSettingHooks(LanguageStoreFailure storeFailed = nullptr);

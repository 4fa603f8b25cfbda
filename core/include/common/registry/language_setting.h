#pragma once
// The interface language of earlier runs, kept as the string value "language"
// of HKEY_LOCAL_MACHINE\SOFTWARE\Zorvani\Global.

// Makes StoreLanguageSetting and LoadLanguageSetting use that value. Registry
// errors are swallowed: a store then does nothing, a load finds nothing.
void SetRegistryLanguageSettingHooks();

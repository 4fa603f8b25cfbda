#pragma once
// Named settings, read without knowing where they are stored. A setting is a
// path of parts separated by "/" (or "\\"): all parts but the last name the
// registry key below HKEY_LOCAL_MACHINE, the last names the value.
//
// Each call returns the code of its result (0 for success) and stores the
// result in `result`; nothing is thrown.
#include <cstdint>
#include <string>

#include "core/common/error.h"
#include "core/common/ustring.h"

namespace Settings {

// Registers the registry accessor. A second call without Uninitialize is a
// fault: it is reported, and then adds a second accessor.
std::uint32_t Initialize(Common::Error& result);
// Asks every accessor in order; the first that answers wins. `value` is
// written only by a successful accessor. Before Initialize the fault is
// reported and, with no accessor to ask, the call succeeds.
std::uint32_t GetValue(const std::string& name, Common::UString& value, Common::Error& result);
// Releases the accessors; harmless when not initialised.
void Uninitialize();

// Every "\\" becomes "/".
std::string NormalizeSettingName(const std::string& name);

}  // namespace Settings

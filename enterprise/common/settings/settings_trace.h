#pragma once
// Traces of the settings library, on the channel "settings".
#include <string>

#include "core/common/error.h"

namespace Settings {

void TraceSettings(int level, const std::string& text);
// The whole error chain, at level 2.
void TraceSettingsError(const Common::Error& error);

}  // namespace Settings

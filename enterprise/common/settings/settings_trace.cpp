/*
 * Writes the settings library's messages to the log; an error is first turned into the text of its
 * whole chain, converted to UTF-8, and then takes the same path as a plain message.
 */
#include "enterprise/common/settings/settings_trace.h"

#include "core/common/error_text.h"
#include "core/common/text_conversion.h"
#include "ext/include/logging/log.h"

namespace Settings {

void TraceSettings(int level, const std::string& text) {
  Logging::TraceLocation location{};
  Logging::MakeLocation(location, "enterprise/common/settings", __func__, __LINE__);
  Logging::LogFormatted(level, 0, "settings: %s", location, text.c_str());
}

void TraceSettingsError(const Common::Error& error) {
  const Common::UString chain = FormatErrorChain(error);
  std::string text;
  Utf16ToUtf8(text, chain.c_str(), chain.size());
  TraceSettings(2, text);
}

}  // namespace Settings

/*
 * Picks the HTTP proxy to keep and writes it to two places. ConfigureHttpProxy compares the record
 * made from the options with the stored one, lets the options win, and saves the result first
 * through Write and then into the ostrel configuration. Each record it meets is logged with the
 * password masked.
 */
#include "products/pondrel/install/msi/linux_install/http_proxy_step.h"

#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/common/secret_mask.h"
#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/http_proxy_settings.h"
#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/ostrel_proxy_settings.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/system_probes.h"

namespace {

// The fixed mask, whatever the password's length; nothing when there is none.
const char* PasswordMask(const std::string& password) { return password.empty() ? "" : kSecretMaskStars; }

}  // namespace

const HttpProxySettings* GetUserHttpProxySettings() {
  // The record is made at the first call, so the options must be parsed before then; later changes
  // to them have no effect.
  static const std::unique_ptr<HttpProxySettings> settings = MakeHttpProxySettingsFromOptions();
  return settings.get();
}

void LogHttpProxySettings(const char* title, const HttpProxySettings& settings) {
  LogInfo("%s: host=<%s> port=<%u> login=<%s> password=<%s>", title, settings.host.c_str(),
          static_cast<unsigned>(settings.port), settings.login.c_str(), PasswordMask(settings.password));
}

void ConfigureHttpProxy() {
  const HttpProxySettings* user = GetUserHttpProxySettings();
  auto stored = std::make_unique<HttpProxySettings>();
  const bool fromRegistry = stored->Read();
  if (fromRegistry) LogHttpProxySettings("Current HTTP proxy configuration", *stored);
  if (user != nullptr) LogHttpProxySettings("User specified HTTP proxy configuration", *user);
  // A stored proxy is kept and written again too, which brings the ostrel configuration in line
  // with it even when no option was given.
  const HttpProxySettings* kept = user != nullptr ? user : fromRegistry ? stored.get() : nullptr;
  if (kept == nullptr) {
    LogInfo("HTTP proxy configuration is not specified");
    return;
  }
  LogHttpProxySettings("Save HTTP proxy configuration", *kept);
  // The two saves are independent: a failure here is logged and the ostrel configuration is still
  // written.
  if (kept->Write()) {
    LogInfo("HTTP proxy configuration saved to Global config");
  } else {
    LogNotice("Failed to save HTTP proxy configuration into Global config");
  }
  try {
    SaveOstrelHttpProxySettings(*kept);
    LogInfo("HTTP proxy configuration saved into ostrel config");
  } catch (const Common::Error& error) {
    LogNotice("Failed to save HTTP proxy configuration into ostrel config");
    LogCommonError(error);
  }
}

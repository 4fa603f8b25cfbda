#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/http_proxy_settings.h"

#include <algorithm>
#include <cstdio>

#include "core/common/log_dispatch.h"
#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/proxy_registry.h"

namespace {

void Log(const char* text) { LogMessageA(1, 0, 0, text); }

}  // namespace

bool HttpProxySettings::Read() {
  std::uint32_t enabled = 0;
  if (ProxyRegistry::ReadNumber("Enabled", enabled) || enabled == 0) {
    Log("HTTP proxy is disabled by Zorvani settings");
    return false;
  }
  Log("HTTP proxy is enabled by Zorvani settings");
  std::string text;
  if (!ProxyRegistry::ReadText("Host", text) && !text.empty()) host = text;
  std::uint32_t number = 0;
  if (!ProxyRegistry::ReadNumber("Port", number) && number != 0) port = static_cast<std::uint16_t>(number);
  char line[4096];
  snprintf(line, sizeof line, "Zorvani provided HTTP proxy settings %s:%d", host.c_str(), port);
  Log(line);
  text.clear();
  if (!ProxyRegistry::ReadText("Login", text) && !text.empty()) login = text;
  text.clear();
  if (!ProxyRegistry::ReadText("Password", text) && !text.empty()) password = text;
  return !host.empty() && port != 0;
}

bool HttpProxySettings::Write() const {
  std::string bareHost = host;
  bareHost.erase(std::remove(bareHost.begin(), bareHost.end(), ' '), bareHost.end());
  const ProxyRegistry::Value values[] = {
      {"Enabled", std::uint32_t{host.empty() ? 0u : 1u}},
      {"Host", bareHost},
      {"Port", std::uint32_t{port}},
      {"Login", login},
      {"Password", password},
  };
  Common::Error results[5];
  ProxyRegistry::WriteValues(values, 5, results);
  if (results[0]) {
    Log("Failed to save Zorvani HTTP proxy settings");
    return false;
  }
  char line[4096];
  snprintf(line, sizeof line, "Saved Zorvani HTTP proxy settings %s:%d", host.c_str(), port);
  Log(line);
  return true;
}

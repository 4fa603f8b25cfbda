/*
 * Loads and stores a proxy record as values of one registry key under HKEY_LOCAL_MACHINE,
 * converting names and texts between UTF-8 and UTF-16 on the way. Both directions turn on the
 * number "Enabled": reading stops there when it is missing or zero, and writing derives it from
 * the host and stores it before the rest. Read errors shrink to a bool, while write errors are
 * returned for the caller to weigh or drop.
 */
#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/http_proxy_settings.h"

#include <algorithm>
#include <cstdio>

#include "core/common/log_dispatch.h"
#include "core/common/text_conversion.h"
#include "core/include/common/registry/registry_access.h"

namespace {

const char kProxyKeyPath[] = "Software\\Zorvani\\Global\\HttpProxy";

void Log(const char* text) { LogMessageA(1, 0, 0, text); }

Common::UString Wide(const std::string& text) {
  Common::UString out;
  Utf8ToUtf16(out, text.c_str(), text.size());
  return out;
}

// A missing key or value and a value of another type all read as failure;
// `out` changes only on success.
bool ReadNumber(const char* name, std::uint32_t& out) {
  // The registry call yields an error object that tests true on failure, hence the negation.
  return !Common::RegistryReadValue(HKEY_LOCAL_MACHINE, Wide(kProxyKeyPath).c_str(), Wide(name).c_str(), out, false);
}

bool ReadText(const char* name, std::string& out) {
  Common::UString text;
  if (Common::RegistryReadValue(HKEY_LOCAL_MACHINE, Wide(kProxyKeyPath).c_str(), Wide(name).c_str(), text, false)) {
    return false;
  }
  out.clear();
  Utf16ToUtf8(out, text.c_str(), text.size());
  return true;
}

Common::Error WriteNumber(const char* name, std::uint32_t value) {
  Common::Error error;
  Common::RegistrySetValue(error, HKEY_LOCAL_MACHINE, Wide(kProxyKeyPath).c_str(), Wide(name).c_str(), value);
  return error;
}

Common::Error WriteText(const char* name, const std::string& value) {
  Common::Error error;
  Common::RegistrySetValue(error, HKEY_LOCAL_MACHINE, Wide(kProxyKeyPath).c_str(), Wide(name).c_str(), Wide(value));
  return error;
}

}  // namespace

bool HttpProxySettings::Read() {
  std::uint32_t enabled = 0;
  if (!ReadNumber("Enabled", enabled) || enabled == 0) {
    Log("HTTP proxy is disabled by Zorvani settings");
    return false;
  }
  Log("HTTP proxy is enabled by Zorvani settings");
  std::string text;
  // An empty stored text counts as absent, so a host set before the call survives. Login and
  // password follow the same rule.
  if (ReadText("Host", text) && !text.empty()) host = text;
  std::uint32_t number = 0;
  // Zero counts as not set, so the field keeps what it had, 80 in a fresh record.
  if (ReadNumber("Port", number) && number != 0) port = static_cast<std::uint16_t>(number);
  char line[4096];
  snprintf(line, sizeof line, "Zorvani provided HTTP proxy settings %s:%d", host.c_str(), port);
  Log(line);
  if (ReadText("Login", text) && !text.empty()) login = text;
  if (ReadText("Password", text) && !text.empty()) password = text;
  // "Enabled" alone is not enough: with no host stored and none set beforehand the result is
  // false.
  return !host.empty() && port != 0;
}

bool HttpProxySettings::Write() const {
  // An empty host stores 0, which makes a later Read() stop at its first test.
  if (WriteNumber("Enabled", host.empty() ? 0u : 1u)) {
    Log("Failed to save Zorvani HTTP proxy settings");
    return false;
  }
  // Only the switch decides success; the other values are best effort.
  std::string bareHost = host;
  // Strips each space, not just those at the ends: " proxy .local" is stored as "proxy.local". The
  // record itself stays as it was, so the trace below shows the host unstripped.
  bareHost.erase(std::remove(bareHost.begin(), bareHost.end(), ' '), bareHost.end());
  static_cast<void>(WriteText("Host", bareHost));
  static_cast<void>(WriteNumber("Port", port));
  static_cast<void>(WriteText("Login", login));
  static_cast<void>(WriteText("Password", password));
  char line[4096];
  snprintf(line, sizeof line, "Saved Zorvani HTTP proxy settings %s:%d", host.c_str(), port);
  Log(line);
  return true;
}

#pragma once
// The proxy in the agent core's main configuration: the keys
// "ostrel/env/http-proxy" and "ostrel/env/https-proxy".
#include <string>

#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/http_proxy_settings.h"

// "[login[:password]@]host:port", as the agent core reads its proxy.
std::string MakeOstrelProxyValue(const HttpProxySettings& settings);

// Writes the value to both keys, http-proxy first; nothing for an empty
// host. Throws Common::Error (code -1) naming the editor's message.
void SaveOstrelHttpProxySettings(const HttpProxySettings& settings);

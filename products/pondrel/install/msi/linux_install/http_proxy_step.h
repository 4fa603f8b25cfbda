#pragma once
// The install step that decides which HTTP proxy stays in force and saves it
// to the registry and to the agent core's configuration.

struct HttpProxySettings;

// The proxy of the http-proxy- options, made once; null without a host. The
// record lives until the process ends.
const HttpProxySettings* GetUserHttpProxySettings();

// "<title>: host=<..> port=<..> login=<..> password=<***>" in the installer
// log; the password as one "*" per character.
void LogHttpProxySettings(const char* title, const HttpProxySettings& settings);

// Keeps the command-line proxy, else the registry's; saves it to both places
// and logs the outcome. Never throws.
void ConfigureHttpProxy();

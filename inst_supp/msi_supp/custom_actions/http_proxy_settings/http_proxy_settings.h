#pragma once
// The HTTP proxy record: the proxy given on the installer's command line or
// stored in the registry.
#include <cstdint>
#include <string>

struct HttpProxySettings {
  std::string host;  // UTF-8; empty means no proxy
  std::uint16_t port = 80;
  std::string login;
  std::string password;
};

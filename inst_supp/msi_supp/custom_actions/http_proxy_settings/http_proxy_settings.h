#pragma once
// The HTTP proxy record: the proxy given on the installer's command line or
// stored in the registry under "Software\Zorvani\Global\HttpProxy".
#include <cstdint>
#include <string>

struct HttpProxySettings {
  std::string host;  // UTF-8; empty means no proxy
  std::uint16_t port = 80;
  std::string login;
  std::string password;

  // Fills the record from the registry; values that cannot be read (or have
  // another type) keep the field. True when a proxy is enabled with a host
  // and a port.
  bool Read();
  // Stores the record; false only when "Enabled" cannot be written.
  bool Write() const;
};

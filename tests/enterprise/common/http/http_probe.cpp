// Drives the parts of the HTTP layer that read the system (the CA store, the
// registry), for tests that run it inside the throw-away root:
//   http_probe cacerts                     the system CA store: "count N" or the error
//   http_probe setcurl <name> s|n <value>  a value of the CurlOptions key
//   http_probe setproxy <host> <port> <login> <password>
//   http_probe settings                    LoadSystemSettings, then the options and log lines
// Anywhere but inside the throw-away root it refuses (status 3) before it
// touches a file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "core/common/log_dispatch.h"
#include "core/common/registry/linux/reg_linux.h"
#include "core/common/text_conversion.h"
#include "enterprise/common/http/curl_ssl_options.h"
#include "enterprise/common/http/sys_cacerts_enum_unix.h"
#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/http_proxy_settings.h"

namespace {

Common::UString U(const std::string& s) {
  Common::UString out;
  Utf8ToUtf16(out, s.c_str(), s.size());
  return out;
}

std::string Narrow(const Common::UString& s) {
  std::string out;
  Utf16ToUtf8(out, s.c_str(), s.size());
  return out;
}

bool InsideThrowawayRoot() {
  std::ifstream in("/proc/1/cmdline", std::ios::binary);
  for (std::string arg; std::getline(in, arg, '\0');) {
    if (arg == "throwaway-root") return true;
  }
  return false;
}

void PrintError(const Common::Error& error) {
  std::printf("error %x\n%s\n", error.GetCode(), Narrow(error.GetText()).c_str());
  for (Common::Error reason = error.GetReason(); reason; reason = reason.GetReason())
    std::printf("reason %x %s\n", reason.GetCode(), Narrow(reason.GetText()).c_str());
}

void Receiver(int level, int module, std::uint32_t id, const unsigned short* text) {
  std::printf("log %d %x %x %s\n", level, module, id, Narrow(text ? Common::UString(text) : Common::UString()).c_str());
}

int SetCurlOption(const std::string& name, const std::string& type, const std::string& value) {
  std::unique_ptr<Common::RegKey> root, key;
  std::unique_ptr<Common::RegValue> entry;
  Common::Error error = Common::OpenRegistryRoot(HKEY_LOCAL_MACHINE, root);
  if (!error) error = root->CreateSubkey(U("SOFTWARE\\Zorvani\\Morvantide\\Settings\\CurlOptions"), key, false);
  if (!error) error = key->CreateValue(U(name), entry, false);
  if (!error) {
    error = type == "n" ? entry->SetValue(RegValueVariant(static_cast<std::uint32_t>(std::stoul(value))), false)
                        : entry->SetValue(RegValueVariant(U(value)), false);
  }
  if (error) PrintError(error);
  return error ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!InsideThrowawayRoot()) {
    std::fprintf(stderr, "http_probe: runs only inside the throw-away root\n");
    return 3;
  }
  if (argc < 2) return 2;
  const std::string command = argv[1];
  try {
    if (command == "cacerts") {
      const auto list = Http::EnumSystemCACertificates();
      std::printf("count %zu\n", list.size());
      return 0;
    }
    if (command == "setcurl" && argc == 5) return SetCurlOption(argv[2], argv[3], argv[4]);
    if (command == "setproxy" && argc == 6) {
      HttpProxySettings settings;
      settings.host = argv[2];
      settings.port = static_cast<std::uint16_t>(std::atoi(argv[3]));
      settings.login = argv[4];
      settings.password = argv[5];
      return settings.Write() ? 0 : 1;
    }
    if (command == "settings") {
      SetLogMessageReceiverForTesting(Receiver);
      Http::Curl::GlobalOptions options;
      options.LoadSystemSettings();
      std::printf("location '%s'\npeer %lld\nhost %lld\nproxy '%s' '%s' '%s'\n",
                  options.GetCACertificatesLocation().c_str(), static_cast<long long>(options.GetVerifyPeer()),
                  static_cast<long long>(options.GetVerifyHost()), options.GetProxy().c_str(),
                  options.GetProxyUser().c_str(), options.GetProxyPassword().c_str());
      return 0;
    }
  } catch (const Common::Error& error) {
    PrintError(error);
    return 0;
  }
  return 2;
}

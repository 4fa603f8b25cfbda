// Runs one registration step against the stand-ins, for tests inside the
// throw-away root:
//   register_probe [--newt] <step> [option=value...]
//   register_probe setcurl <name> <text>      a string of the CurlOptions key
//   register_probe setproxy <host> <port>     the registry's HTTP proxy
// <step>: credentials, token, oauth2, update, unregister, pelloq, create,
// local. Options name InstallerOptions fields (vesk, login, password, token,
// tenant, yrt_address, yrt_login, yrt_password, reg_transport,
// reg_transport_pinned_public_key, http_proxy_host, http_proxy_port,
// oauth2). The installer log goes to /tmp/register.log; the waits between
// attempts are counted, not slept, and reported as "waits=<n>" on standard
// error with the step's result; an ExitError ends the probe with its code
// after "exit=<code>". Its archive's "cert_bundle.pem" is the account tests'
// CA. Anywhere but inside the throw-away root it refuses with status 3.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "core/common/registry/linux/reg_linux.h"
#include "core/common/text_conversion.h"
#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/http_proxy_settings.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/register_helper.h"
#include "products/pondrel/install/msi/linux_install/register_test_seam.h"

// newt keeps a form's list of watched descriptors after newtFormDestroy:
// the library's own 8 bytes, not the dialogs' (the sanitizer build reads this).
extern "C" const char* __lsan_default_suppressions() { return "leak:newtFormWatchFd\n"; }
// Quietly, so that the probe's last line stays its report.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace {

bool InsideThrowawayRoot() {
  std::ifstream in("/proc/1/cmdline", std::ios::binary);
  for (std::string arg; std::getline(in, arg, '\0');) {
    if (arg == "throwaway-root") return true;
  }
  return false;
}

unsigned Waits = 0;
void CountWait(unsigned seconds) {
  if (seconds == 10) ++Waits;
}

bool SetOption(const std::string& name, char* value) {
  InstallerOptions& o = TheInstallerOptions;
  const std::map<std::string, char**> texts = {
      {"vesk", &o.vesk},
      {"login", &o.login},
      {"password", &o.password},
      {"token", &o.token},
      {"tenant", &o.tenant},
      {"yrt_address", &o.yrt_address},
      {"yrt_login", &o.yrt_login},
      {"yrt_password", &o.yrt_password},
      {"reg_transport", &o.reg_transport},
      {"reg_transport_pinned_public_key", &o.reg_transport_pinned_public_key},
      {"http_proxy_host", &o.http_proxy_host},
  };
  if (name == "http_proxy_port") {
    o.http_proxy_port = std::atoi(value);
    return true;
  }
  if (name == "oauth2") {
    UseOAuth2Registration = std::strcmp(value, "1") == 0;
    return true;
  }
  const auto found = texts.find(name);
  if (found == texts.end()) return false;
  *found->second = value;
  return true;
}

int SetCurlOption(const std::string& name, const std::string& value) {
  std::unique_ptr<Common::RegKey> root, key;
  std::unique_ptr<Common::RegValue> entry;
  Common::Error error = Common::OpenRegistryRoot(HKEY_LOCAL_MACHINE, root);
  if (!error) error = root->CreateSubkey(ToUtf16("SOFTWARE\\Zorvani\\Morvantide\\Settings\\CurlOptions"), key, false);
  if (!error) error = key->CreateValue(ToUtf16(name.c_str()), entry, false);
  if (!error) error = entry->SetValue(RegValueVariant(ToUtf16(value.c_str())), false);
  return error ? 1 : 0;
}

int RunStep(const std::string& step) {
  bool result = false;
  if (step == "credentials" || step == "token" || step == "oauth2" || step == "pelloq" || step == "create" ||
      step == "local") {
    std::unique_ptr<RegisterHelper> helper = CreateRegisterHelper();
    helper->SetRegistrationRequired(true);
    if (step == "local") {
      try {
        helper->RegisterLocally();
      } catch (const InternalError& error) {
        std::printf("%s\n", error.file);
      }
      return 0;
    }
    helper->Prepare();
    if (step == "create") {
      std::printf("%s\n", dynamic_cast<RegisterMspOauth2Helper*>(helper.get())      ? "oauth2"
                          : dynamic_cast<RegisterMspWithTokenHelper*>(helper.get()) ? "token"
                                                                                    : "credentials");
      result = true;
    } else if (step == "pelloq") {
      result = helper->InitPelloqRole();
    } else {
      result = helper->Register();
    }
  } else if (step == "update") {
    result = UpdateAgentRegistration("zqs");
  } else if (step == "unregister") {
    result = UnregisterFromService("qvorn");
  } else {
    return -1;
  }
  return result ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!InsideThrowawayRoot()) {
    std::fprintf(stderr, "register_probe: runs only inside the throw-away root\n");
    return 3;
  }
  int first = 1;
  const bool useNewt = argc > 1 && std::strcmp(argv[1], "--newt") == 0;
  if (useNewt) ++first;
  if (first >= argc) return 2;
  const std::string step = argv[first];
  if (step == "setcurl" && argc == first + 3) return SetCurlOption(argv[first + 1], argv[first + 2]);
  if (step == "setproxy" && argc == first + 3) {
    HttpProxySettings proxy;
    proxy.host = argv[first + 1];
    proxy.port = static_cast<std::uint16_t>(std::atoi(argv[first + 2]));
    return proxy.Write() ? 0 : 1;
  }
  for (int i = first + 1; i < argc; ++i) {
    char* equals = std::strchr(argv[i], '=');
    if (equals == nullptr) return 2;
    *equals = '\0';
    if (!SetOption(argv[i], equals + 1)) return 2;
  }
  FILE* log = std::fopen("/tmp/register.log", "a");
  if (log == nullptr) return 4;
  SetUnbufferedStream(TheInstallerLog, log);
  RegistrationWaitHook = CountWait;
  if (useNewt) {
    newtInit();
    newtCls();
    TextUiActive = 1;
  }
  int result = 0;
  try {
    result = RunStep(step);
  } catch (const ExitError& exit) {
    if (useNewt) newtFinished();
    std::fprintf(stderr, "exit=%d\n", exit.code);
    return exit.code;
  }
  if (result < 0) return 2;
  if (useNewt) newtFinished();
  std::fprintf(stderr, "waits=%u result=%d\n", Waits, result);
  return 0;
}

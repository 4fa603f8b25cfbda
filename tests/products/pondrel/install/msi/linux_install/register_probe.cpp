// Runs one registration step against the stand-ins, for tests inside the
// throw-away root:
//   register_probe [--newt] <step> [option=value...]
// <step>: credentials, token, update, unregister, pelloq, create. Options
// name InstallerOptions fields (vesk, login, password, token, tenant,
// yrt_address, yrt_login, yrt_password, reg_transport,
// reg_transport_pinned_public_key, oauth2). The installer log goes to
// /tmp/register.log; the waits between attempts are counted, not slept, and
// reported as "waits=<n>" on standard error with the step's result.
// Anywhere but inside the throw-away root it refuses with status 3.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/register_helper.h"
#include "products/pondrel/install/msi/linux_install/register_test_seam.h"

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
  };
  if (name == "oauth2") {
    UseOAuth2Registration = std::strcmp(value, "1") == 0;
    return true;
  }
  const auto found = texts.find(name);
  if (found == texts.end()) return false;
  *found->second = value;
  return true;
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
  bool result = false;
  if (step == "credentials" || step == "token" || step == "pelloq" || step == "create") {
    std::unique_ptr<RegisterHelper> helper = CreateRegisterHelper();
    helper->SetRegistrationRequired(true);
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
    return 2;
  }
  if (useNewt) newtFinished();
  std::fprintf(stderr, "waits=%u result=%d\n", Waits, result ? 1 : 0);
  return 0;
}

// The installer's product paths and system probes, one operation per run,
// for tests inside the throw-away root. The installer log goes to standard
// error. Test-only program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "enterprise/tools/register_agent/registration_rest_api/text_helpers.h"
#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/http_proxy_settings.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/product_paths.h"
#include "products/pondrel/install/msi/linux_install/system_probes.h"

// Picks one operation by the first argument and hands it the second as operand. Values that tests
// read go to standard output, apart from the log, and a known operation ends with status 0
// whatever its call returned, so a test must judge by the printed text or by what changed in the
// root.
int main(int argc, char** argv) {
  SetUnbufferedStream(TheInstallerLog, stderr);
  std::string what = argc > 1 ? argv[1] : "";
  // Empty rather than null when absent, so the calls below can build strings from it.
  const char* arg = argc > 2 ? argv[2] : "";
  if (what == "paths") {
    // Set before the paths are asked for; without the argument the option keeps its default.
    if (argc > 2) TheInstallerOptions.tmp_dir = argv[2];
    char* temp = MakeTempPath("name");
    printf("%s\n%s\n%s\n%s\n%s\n%s\n%s\n", GetBrandLibDir().c_str(), GetProductDir().c_str(),
           GetPelloqRoleMarkerPath().c_str(), GetSystemLibsDir().c_str(), GetSystemLibsConfigPath().c_str(),
           GetTempDirPath().c_str(), temp);
    free(temp);
  } else if (what == "append") {
    AppendConfigLine((std::string(arg) + "\n").c_str());
  } else if (what == "home") {
    printf("%s\n", GetHomeOrProgramDir().c_str());
  } else if (what == "shell") {
    // The command's result is printed, not passed on as the exit status.
    printf("%d\n", RunShellCommand(arg));
  } else if (what == "remove") {
    RunCommandWithArgument("rm -rf ", arg);
  } else if (what == "partition") {
    printf("%d\n", HasProtectedBackupPartition() ? 1 : 0);
  } else if (what == "proxy") {
    // A word starting with '-' means no host, so "proxy - 8080" sets a port with a null host; an
    // empty word still counts as a host.
    TheInstallerOptions.http_proxy_host = argc > 2 && argv[2][0] != '-' ? argv[2] : nullptr;
    TheInstallerOptions.http_proxy_port = argc > 3 ? atoi(argv[3]) : 0;
    auto proxy = MakeHttpProxySettingsFromOptions();
    if (proxy == nullptr)
      printf("none\n");
    else
      printf("%s:%u <%s> <%s>\n", proxy->host.c_str(), proxy->port, proxy->login.c_str(), proxy->password.c_str());
  } else {
    fprintf(stderr, "runtime_probe: unknown case '%s'\n", what.c_str());
    return 99;
  }
  return 0;
}

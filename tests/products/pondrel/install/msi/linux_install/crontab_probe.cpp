// Runs the crontab clean-up with the installer log on standard output, for
// tests inside the throw-away root (it rewrites root's crontab through
// /usr/bin/crontab). Anywhere else it refuses with status 3.
#include <cstdio>
#include <fstream>
#include <string>

#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/version_state.h"

int main() {
  std::ifstream in("/proc/1/cmdline", std::ios::binary);
  bool inside = false;
  for (std::string arg; std::getline(in, arg, '\0');) inside = inside || arg == "throwaway-root";
  if (!inside) {
    std::fprintf(stderr, "crontab_probe: runs only inside the throw-away root\n");
    return 3;
  }
  SetUnbufferedStream(TheInstallerLog, stdout);
  CleanRootCrontab();
  return 0;
}

// Runs the installer's proxy step with the http-proxy- options given on its
// command line, for tests inside the throw-away root (it writes the registry
// below /etc and the agent core's configuration below /opt):
//   proxy_step_probe [host [port [login [password]]]]   ("-" leaves one out)
// The installer log goes to standard output, the core log records as
// "core: <text>". Anywhere else it refuses with status 3.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core/common/log_dispatch.h"
#include "core/common/text_conversion.h"
#include "products/pondrel/install/msi/linux_install/http_proxy_step.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"

namespace {

bool InsideThrowawayRoot() {
  std::ifstream in("/proc/1/cmdline", std::ios::binary);
  for (std::string arg; std::getline(in, arg, '\0');) {
    if (arg == "throwaway-root") return true;
  }
  return false;
}

void PrintCoreRecord(int, int, std::uint32_t, const unsigned short* text) {
  std::string line;
  Utf16ToUtf8(line, text, kUpToNul);
  std::printf("core: %s\n", line.c_str());
  std::fflush(stdout);
}

char* Option(int argc, char** argv, int index) {
  if (index >= argc || std::strcmp(argv[index], "-") == 0) return nullptr;
  return argv[index];
}

}  // namespace

int main(int argc, char** argv) {
  if (!InsideThrowawayRoot()) {
    std::fprintf(stderr, "proxy_step_probe: runs only inside the throw-away root\n");
    return 3;
  }
  InstallerOptions& options = TheInstallerOptions;
  options.http_proxy_host = Option(argc, argv, 1);
  if (const char* port = Option(argc, argv, 2)) options.http_proxy_port = std::atoi(port);
  options.http_proxy_login = Option(argc, argv, 3);
  options.http_proxy_password = Option(argc, argv, 4);
  SetLogMessageReceiverForTesting(PrintCoreRecord);
  SetUnbufferedStream(TheInstallerLog, stdout);
  ConfigureHttpProxy();
  return 0;
}

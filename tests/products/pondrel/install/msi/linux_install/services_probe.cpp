// Stops and starts the agent's services for tests inside the throw-away
// root, against the init-script and systemctl stand-ins:
//   services_probe [option...] <call>...
// Options: --skip-svc-start, --no-ostrel (a distribution rule with
// LV_NO_OSTREL), --status <number> (InstallStatus before the calls),
// --ip4-tables <text> and --ip6-tables <text> (the packet-filter table
// files; absent otherwise), --log-level <n> (default verbose). Calls: "stop <name>", "start <name>" (prints
// "start <name> -> <0|1>") and "sequence" (the install flow's start
// sequence; prints "status=<hex> firewall=<0|1> r1soft=<0|1>").
// The wait between start and status is not slept: it appends "wait <n>" to
// /var/lib/service-stand-in/calls, beside the stand-ins' own lines. The
// installer log goes to /tmp/services.log. Anywhere but inside the
// throw-away root it refuses with status 3.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "products/pondrel/install/msi/linux_install/distribution.h"
#include "products/pondrel/install/msi/linux_install/distribution_test_seam.h"
#include "products/pondrel/install/msi/linux_install/dornick.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/services.h"
#include "products/pondrel/install/msi/linux_install/services_test_seam.h"
#include "tests/products/pondrel/install/msi/linux_install/fake_system_probe.h"

namespace {

bool InsideThrowawayRoot() {
  std::ifstream in("/proc/1/cmdline", std::ios::binary);
  for (std::string arg; std::getline(in, arg, '\0');) {
    if (arg == "throwaway-root") return true;
  }
  return false;
}

void RecordWait(unsigned seconds) {
  FILE* calls = fopen("/var/lib/service-stand-in/calls", "a");
  if (calls == nullptr) return;
  fprintf(calls, "wait %u\n", seconds);
  fclose(calls);
}

int Usage() {
  fprintf(stderr, "usage: services_probe [option...] <call>...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (!InsideThrowawayRoot()) {
    fprintf(stderr, "services_probe: runs only inside the throw-away root\n");
    return 3;
  }
  FILE* log = fopen("/tmp/services.log", "a");
  if (log != nullptr) SetUnbufferedStream(TheInstallerLog, log);
  TheInstallerLog.level = kLogVerbose;
  SetServiceWait(RecordWait);
  FakeSystemProbe probe;
  DistributionRule rule;
  rule.name = "test";
  SetDetectedDistribution(&rule);

  int i = 1;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string option = argv[i];
    if (option == "--skip-svc-start") {
      TheInstallerOptions.skip_svc_start = 1;
    } else if (option == "--no-ostrel") {
      rule.flags |= LV_NO_OSTREL;
    } else if (option == "--status" && i + 1 < argc) {
      InstallStatus = static_cast<int>(strtol(argv[++i], nullptr, 0));
    } else if (option == "--log-level" && i + 1 < argc) {
      TheInstallerLog.level = atoi(argv[++i]);
    } else if (option == "--ip4-tables" && i + 1 < argc) {
      probe.files["/proc/net/ip_tables_names"] = argv[++i];
    } else if (option == "--ip6-tables" && i + 1 < argc) {
      probe.files["/proc/net/ip6_tables_names"] = argv[++i];
    } else {
      return Usage();
    }
  }
  for (; i < argc; ++i) {
    const std::string call = argv[i];
    if (call == "sequence") {
      StartAgentServices();
      printf("status=0x%x firewall=%d r1soft=%d\n", static_cast<unsigned>(InstallStatus), FirewallDetected ? 1 : 0,
             R1SoftAgentDetected ? 1 : 0);
    } else if (call == "stop" && i + 1 < argc) {
      StopService(argv[++i]);
    } else if (call == "start" && i + 1 < argc) {
      const char* name = argv[++i];
      const bool started = StartService(name);
      printf("start %s -> %d\n", name, started ? 1 : 0);
    } else {
      return Usage();
    }
  }
  SetDetectedDistribution(nullptr);
  return 0;
}

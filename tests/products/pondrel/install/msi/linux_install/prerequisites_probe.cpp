// Runs the install run of a transaction that holds the kernel-module
// package, for tests inside the throw-away root with the package tools'
// stand-ins in place: the build prerequisites come from the distribution's
// own YUM or APT method.
//   prerequisites_probe <release> <yum|apt>
// The main transaction's fake method prints "main: install <name>". The
// installer log goes to /tmp/prerequisites.log. Anywhere but inside the
// throw-away root it refuses with status 3.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "products/pondrel/install/msi/linux_install/distribution.h"
#include "products/pondrel/install/msi/linux_install/distribution_test_seam.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/install_transaction.h"
#include "products/pondrel/install/msi/linux_install/transaction_run.h"
#include "tests/products/pondrel/install/msi/linux_install/fake_system_probe.h"
#include "tests/products/pondrel/install/msi/linux_install/transaction_fakes.h"

namespace {

bool InsideThrowawayRoot() {
  std::ifstream in("/proc/1/cmdline", std::ios::binary);
  for (std::string arg; std::getline(in, arg, '\0');) {
    if (arg == "throwaway-root") return true;
  }
  return false;
}

class PrintingMethod : public FakeMethod {
 public:
  void Install(PackageImpl* package, rpmProgress* progress, const bool* noDeps) override {
    printf("main: install %s\n", Name(package).c_str());
    FakeMethod::Install(package, progress, noDeps);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (!InsideThrowawayRoot()) {
    fprintf(stderr, "prerequisites_probe: runs only inside the throw-away root\n");
    return 3;
  }
  if (argc != 3) return 2;
  FILE* log = fopen("/tmp/prerequisites.log", "a");
  if (log != nullptr) SetUnbufferedStream(TheInstallerLog, log);
  FakeSystemProbe probe;
  probe.release = argv[1];
  DistributionRule rule;
  rule.name = argv[2];
  rule.flags = strcmp(argv[2], "yum") == 0 ? LV_USE_YUM_INSTALL : LV_USE_APT_INSTALL;
  SetDetectedDistribution(&rule);

  auto master = std::make_shared<PackageManager>();
  auto method = std::make_shared<PrintingMethod>();
  InstallTransaction transaction(master, method);
  auto* modules = new FakePackage("trelmod26_modules");
  master->packages.push_back(modules);
  transaction.AddPackage(modules);
  mkdir("/tmp/prerequisites-uninstall", 0700);
  TransactionRun run;
  run.transaction = &transaction;
  run.uninstallDir = "/tmp/prerequisites-uninstall";
  RunTransaction(run);
  SetDetectedDistribution(nullptr);
  return 0;
}

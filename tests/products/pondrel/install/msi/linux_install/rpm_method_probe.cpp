// Drives the RPM method with the real rpm, for tests inside the throw-away
// root (it installs packages). The installer log goes to the file named
// first; then, in order:
//   wait <ms>        RunRpm's wait for output
//   new              construct the method (probes, preparation)
//   install <rpm>    "installed, progress: <values>" or "TransactionError: <what rpm wrote>"
//   remove <rpm>     "removed" or "TransactionError: ..."
// Anywhere else it refuses with status 3.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/install_method_rpm.h"
#include "products/pondrel/install/msi/linux_install/install_method_rpm_test_seam.h"
#include "products/pondrel/install/msi/linux_install/package_rpm.h"
#include "tests/products/pondrel/install/msi/linux_install/rpm_progress_recorder.h"

namespace {

bool InsideThrowawayRoot() {
  std::ifstream in("/proc/1/cmdline", std::ios::binary);
  for (std::string arg; std::getline(in, arg, '\0');) {
    if (arg == "throwaway-root") return true;
  }
  return false;
}

void PrintFailure(const TransactionError& error) {
  std::string text;
  char block[4096];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, error.output)) > 0) text.append(block, got);
  std::fclose(error.output);
  std::printf("TransactionError: %s\n", text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (!InsideThrowawayRoot()) {
    std::fprintf(stderr, "rpm_method_probe: runs only inside the throw-away root\n");
    return 3;
  }
  if (argc < 2) return 2;
  FILE* log = std::fopen(argv[1], "a");
  if (log == nullptr) return 2;
  SetUnbufferedStream(TheInstallerLog, log);
  std::unique_ptr<InstallMethodRPM> method;
  for (int i = 2; i < argc; ++i) {
    const std::string command = argv[i];
    try {
      if (command == "wait" && i + 1 < argc) {
        SetRpmOutputWaitForTesting(std::atoi(argv[++i]));
      } else if (command == "new") {
        method = std::make_unique<InstallMethodRPM>();
      } else if (command == "install" && method != nullptr && i + 1 < argc) {
        PackageRPM package(argv[++i], false);
        RpmProgressRecorder sink;
        method->Install(&package, &sink, nullptr);
        std::string values;
        for (std::uint64_t amount : sink.amounts) values += " " + std::to_string(amount);
        std::printf("installed, progress:%s\n", values.c_str());
      } else if (command == "remove" && method != nullptr && i + 1 < argc) {
        PackageRPM package(argv[++i], false);
        method->Remove(&package);
        std::printf("removed\n");
      } else {
        std::fprintf(stderr, "rpm_method_probe: bad argument %s\n", argv[i]);
        return 2;
      }
    } catch (const TransactionError& error) {
      PrintFailure(error);
    }
    std::fflush(stdout);
  }
  return 0;
}

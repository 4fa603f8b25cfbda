// Runs one kernel build prerequisite check for tests inside the throw-away
// root, with the kernel release given (the probe answers uname):
//   kernel_prereq_probe <release> headers <yum|apt|none> [<rpm output> <rpm exit>]
//   kernel_prereq_probe <release> headers-rpm
//   kernel_prereq_probe <release> builddir | compile | compile-skipped | tool <name>
// "headers" answers the rpm query from its arguments and prints the package
// name, then each command the check ran on a line of its own, prefixed
// "ran: ". The other checks run their commands for real and print their
// error text (nothing when the check passes); "headers-rpm" asks the real
// rpm on a YUM distribution. Anywhere but inside the
// throw-away root it refuses with status 3.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "products/pondrel/install/msi/linux_install/distribution.h"
#include "products/pondrel/install/msi/linux_install/distribution_test_seam.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/kernel_prerequisites.h"
#include "tests/products/pondrel/install/msi/linux_install/fake_system_probe.h"
#include "tests/products/pondrel/install/msi/linux_install/recording_command_runner.h"

namespace {

bool InsideThrowawayRoot() {
  std::ifstream in("/proc/1/cmdline", std::ios::binary);
  for (std::string arg; std::getline(in, arg, '\0');) {
    if (arg == "throwaway-root") return true;
  }
  return false;
}

int Usage() {
  fprintf(stderr, "usage: kernel_prereq_probe <release> <check> [args...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (!InsideThrowawayRoot()) {
    fprintf(stderr, "kernel_prereq_probe: runs only inside the throw-away root\n");
    return 3;
  }
  if (argc < 3) return Usage();
  FakeSystemProbe probe;
  probe.release = argv[1];
  const std::string check = argv[2];

  if (check == "headers") {
    if (argc < 4) return Usage();
    DistributionRule rule;
    rule.name = argv[3];
    rule.flags = strcmp(argv[3], "yum") == 0   ? LV_USE_YUM_INSTALL
                 : strcmp(argv[3], "apt") == 0 ? LV_USE_APT_INSTALL
                                               : 0;
    SetDetectedDistribution(&rule);
    RecordingCommandRunner runner;
    if (argc >= 6) runner.AnswerPrefix("rpm ", argv[4], atoi(argv[5]));
    printf("%s\n", kernel_headers_package_name().c_str());
    for (const std::string& text : runner.Texts()) printf("ran: %s\n", text.c_str());
    SetDetectedDistribution(nullptr);
    return 0;
  }
  if (check == "headers-rpm") {
    DistributionRule rule;
    rule.name = "yum";
    rule.flags = LV_USE_YUM_INSTALL;
    SetDetectedDistribution(&rule);
    printf("%s\n", kernel_headers_package_name().c_str());
    SetDetectedDistribution(nullptr);
    return 0;
  }
  std::string result;
  if (check == "builddir") {
    result = check_kernel_build_dir();
  } else if (check == "compile") {
    result = test_compile_kernel_object();
  } else if (check == "compile-skipped") {
    TheInstallerOptions.skip_prereq_check = 1;
    result = test_compile_kernel_object();
  } else if (check == "tool" && argc >= 4) {
    result = check_tool_version(argv[3]);
  } else {
    return Usage();
  }
  fputs(result.c_str(), stdout);
  return 0;
}

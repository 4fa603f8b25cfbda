// Runs one kernel-module step the way the install flow does, for the tests
// inside the throw-away root: the real command runner and the tools found
// there (stand-ins), a kernel release and distribution flags given here.
//
//   trelmod_probe --log FILE [--release R] [--flags N] [--force-weak]
//                 [--modules TEXT] [--no-build-start]
//                 install|dkms|weak|finish|options [MODULE [VERSION]]
//
// --no-build-start: the "dkms build" child cannot be started (as when fork
// fails); every other command runs for real.
//
// The last line of standard output is "result=<0|1> status=0x<bits>
// sb=<SecureBootState> root-import=<0|1>", or "thrown: <text>".
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/common/error_text.h"
#include "core/common/text_conversion.h"
#include "products/pondrel/install/msi/linux_install/distribution.h"
#include "products/pondrel/install/msi/linux_install/distribution_test_seam.h"
#include "products/pondrel/install/msi/linux_install/dornick.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/trelmod_build.h"
#include "products/pondrel/install/msi/linux_install/trelmod_secure_boot.h"
#include "products/pondrel/install/msi/linux_install/trelmod_weak_modules.h"
#include "tests/products/pondrel/install/msi/linux_install/fake_system_probe.h"
#include "tests/products/pondrel/install/msi/linux_install/forwarding_command_runner.h"

namespace {

// Starts everything for real but the module build, which fails the way
// core/linex reports a failed fork: no child, no pipe end.
class NoBuildStartRunner : public ForwardingCommandRunner {
 public:
  int RunProcess(const char* command, bool clean, int* input, int* output, const char* const* environment) override {
    if (std::string(command).rfind("/usr/sbin/dkms build ", 0) != 0)
      return ForwardingCommandRunner::RunProcess(command, clean, input, output, environment);
    if (input != nullptr) *input = -1;
    if (output != nullptr) *output = -1;
    errno = EAGAIN;
    return -1;
  }
};

}  // namespace

int main(int argc, char** argv) {
  FakeSystemProbe probe;
  DistributionRule rule;
  rule.name = "test";
  std::string action, module = "trelmod26", version = "0.7.130";
  int positional = 0;
  std::unique_ptr<NoBuildStartRunner> noBuildStart;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (arg == "--log") {
      FILE* log = fopen(next().c_str(), "a");
      if (log == nullptr) return 2;
      SetUnbufferedStream(TheInstallerLog, log);
      TheInstallerLog.level = kLogVerbose;
    } else if (arg == "--release") {
      probe.release = next();
    } else if (arg == "--flags") {
      rule.flags = static_cast<int>(strtol(next().c_str(), nullptr, 0));
    } else if (arg == "--force-weak") {
      TheInstallerOptions.force_weak_trelmod = 1;
    } else if (arg == "--no-build-start") {
      noBuildStart = std::make_unique<NoBuildStartRunner>();
    } else if (arg == "--modules") {
      probe.files["/proc/modules"] = next();
    } else if (positional == 0) {
      action = arg;
      ++positional;
    } else if (positional == 1) {
      module = arg;
      ++positional;
    } else {
      version = arg;
    }
  }
  SetDetectedDistribution(&rule);
  InstallStatus = -1 & ~0x2;
  bool result = false;
  try {
    if (action == "install") {
      result = install_kernel_modules(module, version);
    } else if (action == "dkms") {
      result = install_modules_via_dkms(module, version);
    } else if (action == "weak") {
      result = install_modules_via_weak_modules(module, version);
    } else if (action == "finish") {
      result = finish_modules_and_secure_boot(module);
    } else if (action == "options") {
      std::string options;
      result = make_dkms_build_options(options);
      printf("options=[%s]\n", options.c_str());
    } else {
      fprintf(stderr, "unknown action '%s'\n", action.c_str());
      return 2;
    }
  } catch (const Common::Error& error) {
    Common::UString text = FormatErrorChain(error);
    std::string narrow;
    Utf16ToUtf8(narrow, text.c_str(), text.size());
    printf("thrown: %s\n", narrow.c_str());
    return 0;
  } catch (const Error& error) {
    printf("thrown: %s\n", error.descr != nullptr ? error.descr : "");
    return 0;
  }
  fflush(stdout);
  printf("result=%d status=0x%X sb=%d root-import=%d\n", result ? 1 : 0, static_cast<unsigned>(InstallStatus) & 0x2,
         SecureBootState, SecureBootRootPasswordImport ? 1 : 0);
  return 0;
}

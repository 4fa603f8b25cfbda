#include "products/pondrel/install/msi/linux_install/command_runner.h"

#include <cstdlib>

#include "core/linex/child_output.h"
#include "core/linex/create_process.h"
#include "core/linex/linux_misc.h"
#include "products/pondrel/install/msi/linux_install/command_runner_test_seam.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"

namespace {

class SystemCommandRunner final : public CommandRunner {
 public:
  FILE* POpen(const std::string& command, const char* mode, const char* const* environment) override {
    return ::POpen(command, mode, environment);
  }
  int PClose(FILE* stream) override { return ::PClose(stream); }
  int RunProcessCaptureOutput(std::string& output, const char* command, bool cleanLoaderEnvironment,
                              const char* const* environment) override {
    return ::RunProcessCaptureOutput(output, command, cleanLoaderEnvironment, environment);
  }
  int RunProcessAndWait(const char* command, bool cleanLoaderEnvironment, const char* const* environment) override {
    return ::RunProcessAndWait(command, cleanLoaderEnvironment, environment);
  }
  int RunProcess(const char* command, bool cleanLoaderEnvironment, int* input, int* output,
                 const char* const* environment) override {
    return ::RunProcess(command, cleanLoaderEnvironment, input, output, environment);
  }
  int WaitProcess(int pid) override { return ::WaitProcess(pid); }
  int System(const char* command) override { return system(command); }
};

SystemCommandRunner& SystemRunner() {
  static SystemCommandRunner runner;
  return runner;
}

CommandRunner* current = nullptr;

}  // namespace

CommandRunner& Commands() { return current != nullptr ? *current : SystemRunner(); }

CommandRunner* SetCommandRunner(CommandRunner* runner) {
  CommandRunner* previous = current;
  current = runner;
  return previous;
}

std::string ReadCommandOutput(const std::string& command) {
  FILE* stream = Commands().POpen(command, "r", nullptr);
  if (stream == nullptr) {
    LogVerbose("POpen(%s) - failed!", command.c_str());
    return {};
  }
  const std::string output = ReadPOpenOutput(stream);
  Commands().PClose(stream);
  LogVerbose("POpen(%s) -> (%s)", command.c_str(), output.c_str());
  return output;
}

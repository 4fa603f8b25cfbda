/*
 * Runs command lines through the runner that Commands() returns and logs what was run. The
 * functions differ in what becomes of the output: captured as text, handed over as a pipe, or not
 * collected at all. A stream from open_command_pipe belongs to the caller until close_command_pipe
 * has read and closed it.
 */
#include "products/pondrel/install/msi/linux_install/kernel_module_commands.h"

#include <cerrno>
#include <cstring>

#include "core/linex/child_output.h"
#include "products/pondrel/install/msi/linux_install/command_runner.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"

int run_and_log_command(const std::string& command, const std::string& description) {
  std::string output;
  return run_and_log_command(command, description, output);
}

int run_and_log_command(const std::string& command, const std::string& description, std::string& output) {
  LogInfo("%s\nTry to run command: %s", description.c_str(), command.c_str());
  int status = Commands().RunProcessCaptureOutput(output, command.c_str(), true, nullptr);
  LogInfo("ret: %d\nOutput: %s", status, output.c_str());
  return status;
}

FILE* open_command_pipe(const std::string& command) {
  LogInfo("Launching '%s'.", command.c_str());
  // Cleared so that a stale error is not logged as the reason; a failure that leaves errno at 0 is
  // logged with EAGAIN's text.
  errno = 0;
  FILE* stream = Commands().POpen(command, "r", nullptr);
  if (stream == nullptr) LogError("Can't run '%s': %s", command.c_str(), strerror(errno != 0 ? errno : EAGAIN));
  return stream;
}

int close_command_pipe(FILE* stream, std::string& output) {
  output = ReadPOpenOutput(stream);
  return Commands().PClose(stream);
}

int run_logged_and_wait(const std::string& command, bool cleanLoaderEnvironment) {
  LogInfo("Launching '%s'.", command.c_str());
  const int code = Commands().RunProcessAndWait(command.c_str(), cleanLoaderEnvironment, nullptr);
  LogInfo("Launched '%s', exit code %d", command.c_str(), code);
  return code;
}

int run_system_command(const std::string& command) {
  int status = Commands().System(command.c_str());
  // The status is raw: an exit code of 1 shows as 256.
  LogInfo("Launched '%s', exit status %d", command.c_str(), status);
  return status;
}

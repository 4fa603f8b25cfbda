#pragma once
// The one way the package, kernel-module and flow code runs a shell line.
// The shipped program always uses the runner that calls core/linex
// unchanged; tests put a recording runner in its place through
// command_runner_test_seam.h.
#include <cstdio>
#include <string>

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;

  // As core/linex's POpen and PClose.
  virtual FILE* POpen(const std::string& command, const char* mode, const char* const* environment) = 0;
  virtual int PClose(FILE* stream) = 0;
  // As core/linex's RunProcessCaptureOutput, RunProcessAndWait, RunProcess
  // and WaitProcess.
  virtual int RunProcessCaptureOutput(std::string& output, const char* command, bool cleanLoaderEnvironment,
                                      const char* const* environment) = 0;
  virtual int RunProcessAndWait(const char* command, bool cleanLoaderEnvironment, const char* const* environment) = 0;
  virtual int RunProcess(const char* command, bool cleanLoaderEnvironment, int* input, int* output,
                         const char* const* environment) = 0;
  virtual int WaitProcess(int pid) = 0;
  // A shell line as system(3) runs it, the raw wait status; but a SIGINT
  // meanwhile, or a shell ended by SIGINT or SIGQUIT, ends the run as SIGINT
  // does (once the shell has ended).
  virtual int System(const char* command) = 0;
};

// The process's runner.
CommandRunner& Commands();

// The whole standard output of a shell command (POpen, read until the
// command has exited, PClose), logged at verbose level as "POpen(%s) -> (%s)"; empty when the
// command cannot be started ("POpen(%s) - failed!"). The exit status is not
// looked at.
std::string ReadCommandOutput(const std::string& command);

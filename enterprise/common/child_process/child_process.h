#pragma once
// Starts one child process from a parameter record: from an argument vector
// or through "/bin/bash -c", with each standard stream inherited, on the null
// device, on a file or on a pipe. What the child writes to a pipe goes to the
// caller's sink on a reader thread; the child's standard input is written
// through TakeInput. Every failure to start is thrown as a Common::Error that
// names the failing system call, also one inside the child before exec.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/common/noncopyable.h"
#include "core/common/ustring.h"
#include "core/include/file/file.h"

namespace ChildProcess {

enum ErrorCode : std::uint32_t {
  ERROR_BAD_REDIRECTION = 0x25D0001,
  ERROR_PLATFORM = 0x25D0002,  // "cmdline", "libcCall", "file"
  ERROR_EMPTY_CALLBACK = 0x25D0003,
  ERROR_COMMUNICATION = 0x25D0004,
  ERROR_SPLIT_COMMAND_LINE = 0x25D0005,  // "cmdline"
};

enum RedirectionMode : std::uint32_t {
  RedirectInherit = 0,  // the child keeps the installer's descriptor
  RedirectNull = 1,     // "/dev/null"
  RedirectFile = 2,     // Path: read-only for input; output created or truncated, mode 0644
  RedirectPipe = 3,     // input: TakeInput; output: Sink on a reader thread
};

struct InputRedirection {
  RedirectionMode Mode = RedirectNull;
  Common::UString Path;
};

struct OutputRedirection {
  RedirectionMode Mode = RedirectNull;
  Common::UString Path;
  std::shared_ptr<o_file> Sink;
};

struct LaunchParameters {
  std::vector<Common::UString> Arguments;  // the program and its arguments
  Common::UString CommandLine;             // when Arguments is empty, or the shell's script
  bool UseShell = false;                   // run through "/bin/bash" "-c"
  Common::UString WorkingDirectory;        // empty: the installer's
  InputRedirection StdInput;
  OutputRedirection StdOutput;
  OutputRedirection StdError;
  bool MergeErrorIntoOutput = false;                       // standard error goes where standard output goes
  std::map<Common::UString, Common::UString> Environment;  // set on top of the inherited one
};

class Control : private Common::NonCopyable {
 public:
  // Closes an untaken input pipe, then waits as Wait does.
  virtual ~Control() = default;
  // -1 after Wait.
  virtual int GetPid() = 0;
  // The exit code 0-255; -1 for a signal, a failed wait or no child. Joins
  // the reader threads, which end once the child has exited and what it
  // wrote is read (a process it left holding a pipe is not waited for).
  virtual int Wait() = 0;
  // SIGKILL; the child must still be reaped with Wait.
  virtual void Kill() = 0;
  // The writer of the child's standard input, once, after a start with
  // StdInput.Mode = RedirectPipe; null otherwise. Destroying it closes the pipe.
  virtual std::unique_ptr<o_file> TakeInput() = 0;
};

std::shared_ptr<Control> Run(const LaunchParameters& parameters);

}  // namespace ChildProcess

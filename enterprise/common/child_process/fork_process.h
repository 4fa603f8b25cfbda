#pragma once
// The fork of a child process: everything the child needs is prepared before
// the fork, so that the child only reads plain pointers up to exec.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/common/noncopyable.h"
#include "core/common/ustring.h"

namespace ChildProcess {

// A text in UTF-16 (for error texts) and in its native form (for the system).
struct NativeText {
  NativeText() = default;
  explicit NativeText(const Common::UString& wide);
  Common::UString Wide;
  std::string Native;
};

enum Stream { StreamInput = 0, StreamOutput = 1, StreamError = 2 };

// Step codes that the child reports through the status pipe.
enum ChildStep : unsigned {
  StepOpenNull = 1,
  StepOpenInput = 2,
  StepOpenOutput = 3,
  StepOpenError = 4,
  StepDupInputFile = 5,
  StepDupOutputFile = 6,
  StepDupErrorFile = 7,
  StepDupInputNull = 8,
  StepDupOutputNull = 9,
  StepDupErrorNull = 10,
  StepDupMerge = 11,
  StepDupInputPipe = 12,
  StepDupOutputPipe = 13,
  StepDupErrorPipe = 14,
  StepChdir = 15,
  StepSetenv = 16,
  StepExec = 17,
};

class ForkContext : private Common::NonCopyable {
 public:
  using Environment = std::map<std::string, std::pair<NativeText, NativeText>>;

  ForkContext(const std::vector<Common::UString>& arguments, const Common::UString& workingDirectory,
              Environment environment);
  // Closes every installer pipe end that was not taken.
  virtual ~ForkContext();

  // Hands an installer pipe end over (-1 when none).
  int TakeInstallerEnd(Stream stream);

  std::vector<NativeText> Arguments;
  std::vector<char*> ArgumentPointers;  // null-terminated
  NativeText WorkingDirectory;
  Environment EnvironmentVariables;
  std::vector<std::pair<const char*, const char*>> EnvironmentPairs;  // ends with {null, null}
  bool Merge = false;
  bool Inherit[3] = {true, true, true};
  NativeText FilePath[3];
  const char* FilePathNative[3] = {nullptr, nullptr, nullptr};
  bool Pipe[3] = {false, false, false};
  int InstallerEnd[3] = {-1, -1, -1};  // input: the write end; output, error: the read end
};

// The plain pointers and flags that the child reads after the fork.
class ForkSnapshot : private Common::NonCopyable {
 public:
  explicit ForkSnapshot(const ForkContext& context);
  virtual ~ForkSnapshot() = default;

  const char* Program;
  char* const* Arguments;
  const char* WorkingDirectory;  // null: keep the installer's
  const std::pair<const char*, const char*>* EnvironmentPairs;
  bool Inherit[3];
  const char* FilePath[3];
  bool Pipe[3];
  bool Merge;
};

// "[" + the arguments joined by "," + "]", the "cmdline" of launch errors.
Common::UString ArgumentsText(const std::vector<NativeText>& arguments);

// Forks and execs the child; the pid on success. Throws Common::Error
// 0x25D0002 (a failed call, also inside the child before exec) or 0x25D0004;
// a forked child is reaped and every pipe closed before the throw.
int ForkProcess(ForkContext& context);

}  // namespace ChildProcess

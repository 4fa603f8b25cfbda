/*
 * Starts a child with fork and exec and turns a failed step on the child's side into an exception
 * in the installer. ForkContext owns the texts and flags; ForkProcess creates the pipes, takes a
 * ForkSnapshot of pointers into that context and forks. The child's RunChild places the streams,
 * closes other descriptors, sets directory and environment, and execs. A step that fails sends its
 * code and errno through the status pipe, which ForkProcess reads to its end. The context must be
 * complete before ForkProcess is called and outlive the snapshot.
 */
#include "enterprise/common/child_process/fork_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/common/resource/message_table.h"
#include "core/file/unix/native_name.h"
#include "core/linex/close_descriptors.h"
#include "core/linex/linux_misc.h"
#include "enterprise/common/child_process/child_error.h"
#include "enterprise/common/child_process/child_process.h"

namespace ChildProcess {
namespace {

const char kFile[] = "enterprise/common/child_process/fork_process";

// Resetting to -1 makes a second call do nothing, so CloseAll can run with some pipes already
// closed or not yet created.
void CloseIfOpen(int& fd) {
  if (fd >= 0) SafeClose(fd);
  fd = -1;
}

// The pipes of one fork: [stream][0 read end, 1 write end], and the status pipe.
struct Pipes {
  int stream[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  int status[2] = {-1, -1};

  void CloseAll() {
    for (auto& p : stream) {
      CloseIfOpen(p[0]);
      CloseIfOpen(p[1]);
    }
    CloseIfOpen(status[0]);
    CloseIfOpen(status[1]);
  }
};

// Keeps a descriptor out of 0, 1 and 2, so that putting one stream in place
// never overwrites another stream's pipe when the installer runs with a
// standard descriptor closed.
bool MoveAboveStandard(int& fd) {
  if (fd > 2) return true;
  // Picks the lowest free number from 3 on: with descriptor 0 closed, pipe2 may return 0, which
  // then becomes 5, say. On failure fd keeps its value, so the caller's CloseAll still closes it.
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  SafeClose(fd);
  fd = moved;
  return true;
}

[[noreturn]] void ThrowPlatform(const ForkContext& context, const char* call, int err, const Common::UString* file,
                                const char* function, std::uint32_t line) {
  Common::Error error =
      MakeChildError(ERROR_PLATFORM, GetMessageText(MSG_CHILD_PLATFORM_ERROR),
                     Common::MakeErrorLocation(kFile, function, line), ArgumentsText(context.Arguments), call, file);
  error.AddPosixError(err);
  throw error;
}

// --- in the child, after the fork: only what the snapshot prepared ---

[[noreturn]] void ReportAndExit(int statusFd, unsigned step, int err) {
  // Step in the upper 32 bits, errno in the lower, sent lowest byte first. StepExec (17) with
  // ENOENT (2) gives the bytes 02 00 00 00 11 00 00 00, which ForkProcess reassembles in the same
  // order.
  const std::uint64_t report = std::uint64_t(step) << 32 | std::uint32_t(err);
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(report >> (8 * i));
  ssize_t ignored = write(statusFd, bytes, sizeof bytes);
  (void)ignored;
  // _exit skips the exit handlers and stdio buffers copied from the installer, which exit would
  // run and flush a second time.
  _exit(127);
}

// A descriptor opened in the child, kept above 2 until it is put in place.
int OpenAbove(const char* path, int flags, mode_t mode) {
  int fd = open(path, flags, mode);
  if (fd >= 0 && fd <= 2) {
    // A file opened while descriptor 1 is closed could land on 1 and be overwritten when output is
    // put in place. errno is kept across close for the caller's report.
    int moved = fcntl(fd, F_DUPFD, 3);
    int err = errno;
    close(fd);
    errno = err;
    fd = moved;
  }
  return fd;
}

// Closes the descriptors opened for the redirections when it goes.
struct DescrptorsAutoCloseContext {
  int file[3] = {-1, -1, -1};  // input, output, error
  int null = -1;
  ~DescrptorsAutoCloseContext() {
    for (int fd : {file[0], file[1], file[2], null})
      if (fd >= 0) close(fd);
  }
};

// Puts the standard streams in place, input first; 0, or the step code that
// failed with its errno in err (taken before the opened descriptors close).
unsigned Redirect(const ForkSnapshot& s, const Pipes& pipes, int& err) {
  DescrptorsAutoCloseContext opened;
  auto failed = [&err](unsigned step) {
    err = errno;
    return step;
  };
  struct Plan {
    int pipeEnd;
    int flags;
    unsigned pipeStep, openStep, fileStep, nullStep;
  };
  const int created = O_WRONLY | O_CREAT | O_TRUNC;
  const Plan plans[3] = {
      {pipes.stream[StreamInput][0], O_RDONLY, StepDupInputPipe, StepOpenInput, StepDupInputFile, StepDupInputNull},
      {pipes.stream[StreamOutput][1], created, StepDupOutputPipe, StepOpenOutput, StepDupOutputFile, StepDupOutputNull},
      {pipes.stream[StreamError][1], created, StepDupErrorPipe, StepOpenError, StepDupErrorFile, StepDupErrorNull},
  };
  // The first match wins: pipe, file, then null; otherwise the stream stays as inherited. A file
  // or pipe stream may still have Inherit set, so that flag has to be tested last.
  for (int fd = StreamInput; fd <= StreamError; ++fd) {
    const Plan& plan = plans[fd];
    // Output is already in place in this pass, so 2 becomes a copy of whatever 1 now is, and both
    // share one file offset.
    if (fd == StreamError && s.Merge) {
      if (dup2(1, 2) < 0) return failed(StepDupMerge);
    } else if (s.Pipe[fd]) {
      // The copy made by dup2 lacks the close-on-exec flag and survives exec. That needs two
      // different numbers, which MoveAboveStandard ensures: dup2(1, 1) would leave the flag set.
      if (dup2(plan.pipeEnd, fd) < 0) return failed(plan.pipeStep);
    } else if (s.FilePath[fd]) {
      // A relative path is resolved against the installer's directory, because RunChild calls
      // chdir later.
      opened.file[fd] = OpenAbove(s.FilePath[fd], plan.flags, 0644);
      if (opened.file[fd] < 0) return failed(plan.openStep);
      if (dup2(opened.file[fd], fd) < 0) return failed(plan.fileStep);
    } else if (!s.Inherit[fd]) {
      // One "/dev/null" serves every stream that goes there.
      if (opened.null < 0 && (opened.null = OpenAbove("/dev/null", O_RDWR, 0)) < 0) return failed(StepOpenNull);
      if (dup2(opened.null, fd) < 0) return failed(plan.nullStep);
    }
  }
  return 0;
}

// Closes every descriptor from 3 on except `keep`.
void CloseAllBut(int keep) {
  BeginCloseAllDescriptors();
  CloseDescriptorsExcept(&keep, 1, 3);
  EndCloseAllDescriptors();
}

[[noreturn]] void RunChild(const ForkSnapshot& s, Pipes& pipes) {
  const int statusFd = pipes.status[1];
  close(pipes.status[0]);
  if (pipes.stream[StreamInput][1] >= 0) close(pipes.stream[StreamInput][1]);
  if (pipes.stream[StreamOutput][0] >= 0) close(pipes.stream[StreamOutput][0]);
  if (pipes.stream[StreamError][0] >= 0) close(pipes.stream[StreamError][0]);

  int err = 0;
  if (unsigned step = Redirect(s, pipes, err)) ReportAndExit(statusFd, step, err);
  // Has to follow Redirect, which copies from the pipe ends closed here. The status pipe stays
  // open for later reports; being close-on-exec, it closes when exec succeeds, and the installer
  // then reads end of file.
  CloseAllBut(statusFd);

  // The signal mask survives exec, so signals blocked in the forking thread would stay blocked in
  // the new program.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
  if (s.WorkingDirectory && chdir(s.WorkingDirectory) != 0) ReportAndExit(statusFd, StepChdir, errno);
  // Adds to the inherited environment and replaces variables of the same name. A PATH set here
  // already counts when execvp searches for a program name without a slash.
  for (auto* p = s.EnvironmentPairs; p->first; ++p)
    if (setenv(p->first, p->second, 1) != 0) ReportAndExit(statusFd, StepSetenv, errno);
  execvp(s.Program, s.Arguments);
  ReportAndExit(statusFd, StepExec, errno);
}

void WaitForExit(int pid) {
  int status;
  // A signal handler can interrupt the wait; without the retry the child would remain a zombie.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

NativeText::NativeText(const Common::UString& wide) : Wide(wide), Native(ConvertToNative(wide.c_str())) {}

Common::UString ArgumentsText(const std::vector<NativeText>& arguments) {
  Common::UString text(1, '[');
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i) text += ',';
    text += arguments[i].Wide;
  }
  text += ']';
  return text;
}

ForkContext::ForkContext(const std::vector<Common::UString>& arguments, const Common::UString& workingDirectory,
                         Environment environment)
    : WorkingDirectory(workingDirectory), EnvironmentVariables(std::move(environment)) {
  Arguments.reserve(arguments.size());
  for (const auto& a : arguments) Arguments.emplace_back(a);
  // Pointers are collected once the vector is full, because growth would move the strings.
  // Arguments must not change afterwards for the same reason.
  for (auto& a : Arguments) ArgumentPointers.push_back(a.Native.data());
  ArgumentPointers.push_back(nullptr);
  for (const auto& [name, variable] : EnvironmentVariables)
    EnvironmentPairs.emplace_back(name.c_str(), variable.second.Native.c_str());
  EnvironmentPairs.emplace_back(nullptr, nullptr);
}

ForkContext::~ForkContext() {
  for (int& fd : InstallerEnd) CloseIfOpen(fd);
}

int ForkContext::TakeInstallerEnd(Stream stream) {
  int fd = InstallerEnd[stream];
  // The caller owns the descriptor from now on; -1 makes the destructor skip it.
  InstallerEnd[stream] = -1;
  return fd;
}

// Copies flags and borrows pointers. The first argument is the program; an empty directory becomes
// null, which makes RunChild skip chdir. Merge clears the error pipe flag, matching ForkProcess,
// which then creates no such pipe.
ForkSnapshot::ForkSnapshot(const ForkContext& c)
    : Program(c.ArgumentPointers[0]),
      Arguments(c.ArgumentPointers.data()),
      WorkingDirectory(c.WorkingDirectory.Native.empty() ? nullptr : c.WorkingDirectory.Native.c_str()),
      EnvironmentPairs(c.EnvironmentPairs.data()),
      Inherit{c.Inherit[0], c.Inherit[1], c.Inherit[2]},
      FilePath{c.FilePathNative[0], c.FilePathNative[1], c.FilePathNative[2]},
      Pipe{c.Pipe[0], c.Pipe[1], c.Merge ? false : c.Pipe[2]},
      Merge(c.Merge) {}

int ForkProcess(ForkContext& context) {
  Pipes pipes;
  // Close-on-exec from the start: a child that another thread starts
  // meanwhile must not hold the write end, or the read below waits for it.
  if (pipe2(pipes.status, O_CLOEXEC) != 0) ThrowPlatform(context, "pipe", errno, nullptr, "ForkProcess", __LINE__);
  if (fcntl(pipes.status[1], F_SETFD, FD_CLOEXEC) != 0 || !MoveAboveStandard(pipes.status[0]) ||
      !MoveAboveStandard(pipes.status[1])) {
    // Saved first, since closing may overwrite errno. Pipes has no destructor, so a failure path
    // before the fork has to call CloseAll itself.
    int err = errno;
    pipes.CloseAll();
    ThrowPlatform(context, "fcntl", err, nullptr, "ForkProcess", __LINE__);
  }
  const bool wanted[3] = {context.Pipe[StreamInput], context.Pipe[StreamOutput],
                          !context.Merge && context.Pipe[StreamError]};
  for (int s = 0; s < 3; ++s) {
    if (!wanted[s]) continue;
    if (pipe2(pipes.stream[s], O_CLOEXEC) != 0) {
      int err = errno;
      pipes.CloseAll();
      ThrowPlatform(context, "pipe", err, nullptr, "ForkProcess", __LINE__);
    }
    if (!MoveAboveStandard(pipes.stream[s][0]) || !MoveAboveStandard(pipes.stream[s][1])) {
      int err = errno;
      pipes.CloseAll();
      ThrowPlatform(context, "fcntl", err, nullptr, "ForkProcess", __LINE__);
    }
  }

  const ForkSnapshot snapshot(context);
  EnsureCloseResolved();
  const int pid = fork();
  if (pid < 0) {
    int err = errno;
    pipes.CloseAll();
    ThrowPlatform(context, "fork", err, nullptr, "ForkProcess", __LINE__);
  }
  if (pid == 0) RunChild(snapshot, pipes);

  // The child's ends.
  CloseIfOpen(pipes.status[1]);
  CloseIfOpen(pipes.stream[StreamInput][0]);
  CloseIfOpen(pipes.stream[StreamOutput][1]);
  CloseIfOpen(pipes.stream[StreamError][1]);
  // The context owns these ends from here on, and its destructor closes them if an exception
  // follows.
  context.InstallerEnd[StreamInput] = pipes.stream[StreamInput][1];
  context.InstallerEnd[StreamOutput] = pipes.stream[StreamOutput][0];
  context.InstallerEnd[StreamError] = pipes.stream[StreamError][0];

  // GetResultFromPipe: no bytes mean that exec succeeded.
  unsigned char report[8];
  std::size_t got = 0;
  int readErr = 0;
  // A pipe read may deliver fewer bytes than asked for. Ending with 1 to 7 bytes counts as a
  // broken report, not as success.
  while (got < sizeof report) {
    ssize_t n = read(pipes.status[0], report + got, sizeof report - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      readErr = errno;
      break;
    }
    if (n == 0) break;
    got += std::size_t(n);
  }
  CloseIfOpen(pipes.status[0]);
  if (readErr == 0 && got == 0) return pid;

  WaitForExit(pid);
  const auto location = Common::MakeErrorLocation(kFile, "GetResultFromPipe", __LINE__);
  if (readErr != 0 || got != sizeof report) {
    Common::Error error(ERROR_COMMUNICATION, GetMessageText(MSG_CHILD_COMMUNICATION_ABORTED), location);
    if (readErr != 0) error.AddPosixError(readErr);
    throw error;
  }
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= std::uint64_t(report[i]) << (8 * i);
  const auto step = static_cast<unsigned>(value >> 32);
  const auto err = static_cast<int>(value & 0xFFFFFFFFu);
  const char* call = "<unknown>";
  const Common::UString* file = nullptr;
  static const Common::UString kNull = {'/', 'd', 'e', 'v', '/', 'n', 'u', 'l', 'l'};
  switch (step) {
    case StepOpenNull:
      call = "open";
      file = &kNull;
      break;
    case StepOpenInput:
      call = "open";
      file = &context.FilePath[StreamInput].Wide;
      break;
    case StepOpenOutput:
      call = "open";
      file = &context.FilePath[StreamOutput].Wide;
      break;
    case StepOpenError:
      call = "open";
      file = &context.FilePath[StreamError].Wide;
      break;
    case StepChdir:
      call = "chdir";
      file = &context.WorkingDirectory.Wide;
      break;
    case StepSetenv: call = "setenv"; break;
    case StepExec: call = "execvp"; break;
    default:
      // Codes 5 to 14 are the dup2 steps, merge included, so the enum has to keep them together.
      if (step >= StepDupInputFile && step <= StepDupErrorPipe) call = "dup2";
      break;
  }
  Common::Error error = MakeChildError(ERROR_PLATFORM, GetMessageText(MSG_CHILD_PLATFORM_ERROR), location,
                                       ArgumentsText(context.Arguments), call, file);
  error.AddPosixError(err);
  throw error;
}

}  // namespace ChildProcess

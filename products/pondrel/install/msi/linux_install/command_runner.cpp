#include "products/pondrel/install/msi/linux_install/command_runner.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/linex/child_output.h"
#include "core/linex/create_process.h"
#include "core/linex/linux_misc.h"
#include "products/pondrel/install/msi/linux_install/command_runner_test_seam.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"

extern char** environ;

namespace {

// Sends SIGINT to `pid` and to the processes below it, found through
// /proc's lists of children: what a terminal's Ctrl-C reaches when the
// shell line runs in the foreground.
void InterruptTree(pid_t pid, int depth) {
  kill(pid, SIGINT);
  if (depth <= 0) return;
  const std::string list = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  FILE* children = fopen(list.c_str(), "re");
  if (children == nullptr) return;
  long child = 0;
  while (fscanf(children, "%ld", &child) == 1) InterruptTree(static_cast<pid_t>(child), depth - 1);
  fclose(children);
}

// system(3) without its deafness: it ignores SIGINT and SIGQUIT while the
// shell runs, so a Ctrl-C that ends the child was taken for the step's
// failure and a SIGINT sent to the installer was lost. Here a SIGINT that
// comes meanwhile is passed to the shell line, and once the shell has ended the
// run ends as SIGINT ends it anywhere else; so does a shell ended by SIGINT
// or SIGQUIT (a terminal's Ctrl-C reaches the whole group). With SIGINT
// ignored (as the run was started) the status is returned as system(3) does.
int InterruptibleSystem(const char* command) {
  if (command == nullptr) return access("/bin/sh", X_OK) == 0;
  sigset_t waited, previous;
  sigemptyset(&waited);
  sigaddset(&waited, SIGINT);
  sigaddset(&waited, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &waited, &previous);
  // With SIGCHLD ignored (a parent may pass that on) the shell would be
  // reaped unseen and the wait below would never wake: the default for now.
  struct sigaction childBefore;
  const bool childIgnored = sigaction(SIGCHLD, nullptr, &childBefore) == 0 &&
                            (childBefore.sa_handler == SIG_IGN || (childBefore.sa_flags & SA_NOCLDWAIT) != 0);
  if (childIgnored) {
    struct sigaction childDefault = {};
    childDefault.sa_handler = SIG_DFL;
    sigemptyset(&childDefault.sa_mask);
    sigaction(SIGCHLD, &childDefault, nullptr);
  }
  auto restoreChild = [&] {
    if (childIgnored) sigaction(SIGCHLD, &childBefore, nullptr);
  };
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The shell starts with the mask the installer had; a caught SIGINT is
  // reset to its default by the exec, an ignored one stays ignored.
  posix_spawnattr_setsigmask(&attributes, &previous);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  char shell[] = "sh", option[] = "-c";
  char* const argv[] = {shell, option, const_cast<char*>(command), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, "/bin/sh", nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    restoreChild();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = spawned;
    return -1;
  }
  bool interrupted = false;
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) {
      status = -1;
      break;
    }
    siginfo_t info;
    if (sigwaitinfo(&waited, &info) == SIGINT && !interrupted) {
      interrupted = true;
      InterruptTree(pid, 16);
    }
  }
  const int waitError = errno;
  if (status != -1 && WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGQUIT))
    interrupted = true;
  // Pending until the old mask is back: the run's handler then ends it.
  if (interrupted) raise(SIGINT);
  restoreChild();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (status == -1) errno = waitError;
  return status;
}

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
  int System(const char* command) override { return InterruptibleSystem(command); }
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

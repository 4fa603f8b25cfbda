// kill_at [--run SHELL] TEXT N SIGNAL PROGRAM [ARGS...]: runs PROGRAM as a
// background job of a shell would (SIGINT and SIGQUIT ignored unless it
// resets them) and sends it SIGNAL right after it has flushed the line of the
// installer's log that makes the log hold TEXT on N lines. The preloaded
// stop_at_log_line stops the program there; the signal goes to the stopped
// program, so it lands at that point however slow the machine. With --run,
// the shell line SHELL runs to its end first, while the program is stopped
// (KILL_AT_PID holds its process id). Exit status: the program's, or 128 +
// the signal that ended it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kLog[] = "/var/log/ombrast-setup.log";

// "KILL", "SIGKILL" or "9".
int SignalNumber(const char* name) {
  if (strncmp(name, "SIG", 3) == 0) name += 3;
  char* end = nullptr;
  const long number = strtol(name, &end, 10);
  if (*name != '\0' && *end == '\0') return number > 0 && number < NSIG ? static_cast<int>(number) : 0;
  for (int s = 1; s < NSIG; ++s) {
    const char* abbreviation = sigabbrev_np(s);
    if (abbreviation != nullptr && strcmp(abbreviation, name) == 0) return s;
  }
  return 0;
}

// Runs `line` with /bin/sh to its end.
void RunShell(const char* line, pid_t program) {
  const pid_t shell = fork();
  if (shell == 0) {
    setenv("KILL_AT_PID", std::to_string(program).c_str(), 1);
    execl("/bin/sh", "sh", "-c", line, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status;
  if (shell > 0)
    while (waitpid(shell, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

int main(int argc, char** argv) {
  const char* run = nullptr;
  if (argc >= 3 && strcmp(argv[1], "--run") == 0) {
    run = argv[2];
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  const int sig = argc >= 5 ? SignalNumber(argv[3]) : 0;
  const long count = argc >= 5 ? atol(argv[2]) : 0;
  if (sig == 0 || count < 1) {
    fputs("usage: kill_at [--run SHELL] TEXT N SIGNAL PROGRAM [ARGS...]\n", stderr);
    return 125;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    perror("kill_at: fork");
    return 125;
  }
  if (pid == 0) {
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    const char* preload = getenv("LD_PRELOAD");
    std::string preloads = STOP_AT_LOG_LINE;
    if (preload != nullptr && *preload != '\0') preloads += std::string(":") + preload;
    setenv("LD_PRELOAD", preloads.c_str(), 1);
    setenv("STOP_AT_LOG_PID", std::to_string(getpid()).c_str(), 1);
    setenv("STOP_AT_LOG_TEXT", argv[1], 1);
    setenv("STOP_AT_LOG_COUNT", argv[2], 1);
    setenv("STOP_AT_LOG_FILE", kLog, 1);
    execvp(argv[4], argv + 4);
    perror("kill_at: exec");
    _exit(127);
  }
  bool sent = false;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      perror("kill_at: waitpid");
      return 125;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    if (WIFSTOPPED(status)) {
      // Pending while stopped, the signal is taken as the program goes on.
      if (!sent && WSTOPSIG(status) == SIGSTOP) {
        if (run != nullptr) RunShell(run, pid);
        kill(pid, sig);
        sent = true;
        if (sig == SIGKILL) continue;
      }
      kill(pid, SIGCONT);
    }
  }
}

// Stands in for a command that the installer runs (the test compile's gcc,
// a service's start) and holds until the installer itself has ended, so that
// a test can stop the installer while it waits for the command. The nearest
// ancestor named "dornick" is watched through a pidfd. With an argument, that
// line is first appended to the installer's log, for a test to wait for
// (kill_at's awaited line stops the installer there).
// Exits 0 once the installer is gone, 2 when no installer is found.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The process's name and its parent, from /proc/<pid>/stat.
bool ReadStat(long pid, std::string& name, long& parent) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << in.rdbuf();
  const std::string stat = text.str();
  const size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) return false;
  name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  return static_cast<bool>(rest >> state >> parent);
}

long FindInstaller() {
  long pid = getppid();
  for (int depth = 0; depth < 16 && pid > 1; ++depth) {
    std::string name;
    long parent = 0;
    if (!ReadStat(pid, name, parent)) return -1;
    if (name == "dornick") return pid;
    pid = parent;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const long installer = FindInstaller();
  if (installer < 0) return 2;
  const int watched = static_cast<int>(syscall(SYS_pidfd_open, installer, 0));
  if (watched < 0) return 2;
  if (argc > 1) {
    {
      std::ofstream log("/var/log/ombrast-setup.log", std::ios::app);
      log << argv[1] << "\n";
    }
    // The installer writes nothing while it waits for this command, so when
    // kill_at awaits this very line, the process it watches (the installer,
    // or the launcher of its process group) is stopped here for it.
    const char* awaited = getenv("STOP_AT_LOG_TEXT");
    const char* launcher = getenv("STOP_AT_LOG_PID");
    if (awaited != nullptr && *awaited != '\0' && launcher != nullptr && strstr(argv[1], awaited) != nullptr)
      kill(static_cast<pid_t>(atol(launcher)), SIGSTOP);
  }
  pollfd ended{watched, POLLIN, 0};
  while (poll(&ended, 1, -1) < 0) {
  }
  return 0;
}

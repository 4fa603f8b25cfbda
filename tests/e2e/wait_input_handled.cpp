// wait_input_handled TARGET: returns once the program in the tmux pane
// TARGET has handled every key sent to it (or what else it was handed, such
// as the output of a program it runs) and the pane shows what it drew since.
// Keys are handled when the tmux server has written them (it sleeps in its
// event loop), the pane's terminal holds nothing unread and every thread of
// every process of the pane's session waits without a deadline in a call
// other than a write: a timed sleep is work still going on (newt pauses with
// a pressed button shown before the button acts). This must hold on several
// checks in a row, so that a process just woken is not taken for a waiting
// one. Then a title mark written to the terminal, after all the program
// wrote, shows that tmux has drawn it all. No deadline of its own: the test's
// timeout is the limit.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::vector<std::string> Entries(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

// The call a thread sleeps in, from /proc/<pid>/task/<tid>/syscall: its
// number and arguments.
struct BlockedCall {
  long number = -1;
  unsigned long long args[6] = {};
};

bool ReadBlockedCall(const std::string& task, BlockedCall& call) {
  std::istringstream text(ReadText(task + "/syscall"));
  if (!(text >> call.number) || call.number < 0) return false;  // "running", or gone
  for (unsigned long long& arg : call.args) {
    std::string word;
    if (!(text >> word)) return false;
    arg = std::strtoull(word.c_str(), nullptr, 16);
  }
  return true;
}

bool IsWrite(long number) {
  return number == SYS_write || number == SYS_writev || number == SYS_pwrite64 || number == SYS_pwritev ||
         number == SYS_pwritev2;
}

// A sleep that ends by itself: a pause, or a wait given a timeout.
bool HasDeadline(const BlockedCall& call) {
  const auto timeoutMs = [](unsigned long long arg) { return static_cast<int>(arg & 0xffffffffu); };
  switch (call.number) {
    case SYS_nanosleep:
    case SYS_clock_nanosleep: return true;
    case SYS_select:
    case SYS_pselect6: return call.args[4] != 0;
    case SYS_poll: return timeoutMs(call.args[2]) >= 0;
    case SYS_ppoll: return call.args[2] != 0;
    case SYS_epoll_wait:
    case SYS_epoll_pwait: return timeoutMs(call.args[3]) >= 0;
    case SYS_epoll_pwait2: return call.args[3] != 0;
    case SYS_futex: return call.args[3] != 0;
    case SYS_rt_sigtimedwait: return call.args[2] != 0;
    default: return false;
  }
}

enum class Sleep { Any, Untimed };

// A thread is waiting when it sleeps (not on the disk) in a call that is no
// write, a write may still be handing the screen to tmux; with
// Sleep::Untimed, in a call with no deadline.
bool ThreadWaits(const std::string& task, Sleep sleep) {
  const std::string stat = ReadText(task + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') return false;
  BlockedCall call;
  if (!ReadBlockedCall(task, call) || IsWrite(call.number)) return false;
  return sleep == Sleep::Any || !HasDeadline(call);
}

bool ProcessWaits(const std::string& pid, Sleep sleep) {
  const std::vector<std::string> tasks = Entries("/proc/" + pid + "/task");
  if (tasks.empty()) return true;  // ended meanwhile
  for (const std::string& tid : tasks)
    if (!ThreadWaits("/proc/" + pid + "/task/" + tid, sleep)) return false;
  return true;
}

// The session of a process, from /proc/<pid>/stat (the sixth field).
long Session(const std::string& pid) {
  const std::string stat = ReadText("/proc/" + pid + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string state, parent, group;
  long session = -1;
  rest >> state >> parent >> group >> session;
  return session;
}

bool SessionWaits(long session) {
  for (const std::string& pid : Entries("/proc"))
    if (pid.find_first_not_of("0123456789") == std::string::npos && Session(pid) == session &&
        !ProcessWaits(pid, Sleep::Untimed))
      return false;
  return true;
}

bool Handled(int terminal, const std::string& server, long session) {
  // The server's event loop has timers of its own.
  if (!ProcessWaits(server, Sleep::Any)) return false;
  // A poll moves what tmux wrote into the terminal's input queue (and wakes
  // the reader) before the queue is measured.
  pollfd ready{terminal, POLLIN, 0};
  poll(&ready, 1, 0);
  int unread = 0;
  if (ioctl(terminal, FIONREAD, &unread) != 0 || unread != 0) return false;
  return SessionWaits(session);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: wait_input_handled TMUX-TARGET\n", stderr);
    return 2;
  }
  const std::string target = argv[1];
  std::istringstream pane(Run("tmux display -p -t '" + target + "' '#{pane_tty} #{pane_pid} #{pid}'"));
  std::string tty, server;
  long session = -1;
  if (!(pane >> tty >> session >> server)) {
    fputs("wait_input_handled: no such pane\n", stderr);
    return 2;
  }
  const int terminal = open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (terminal < 0) {
    perror("wait_input_handled: open");
    return 2;
  }
  for (int quiet = 0; quiet < 5;) {
    quiet = Handled(terminal, server, session) ? quiet + 1 : 0;
    usleep(2000);
  }
  const std::string mark = "handled-" + std::to_string(getpid());
  const std::string title = "\033]2;" + mark + "\033\\";
  if (write(terminal, title.data(), title.size()) != static_cast<ssize_t>(title.size())) {
    perror("wait_input_handled: write");
    return 2;
  }
  while (Run("tmux display -p -t '" + target + "' '#{pane_title}'") != mark) usleep(20000);
  close(terminal);
  return 0;
}

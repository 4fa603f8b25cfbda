#include "core/linex/create_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/common/assert.h"
#include "core/linex/child_output.h"
#include "core/linex/close_descriptors.h"
#include "core/linex/linux_misc.h"
#include "core/linex/plain_command.h"

extern char** environ;

namespace {

// Reports a failed check with the given text; returns `ok`.
bool Check(bool ok, const char* text, unsigned line) {
  if (!ok) AssertFailed(text, "core/linex/create_process", line);
  return ok;
}
#define PROCESS_CHECK(ok, text) Check((ok), (text), __LINE__)

enum ForkStatus { FORK_STATUS_BEFORE = 0, FORK_STATUS_PARENT = 1 };

// One pipe between the installer and the child.
struct Redirection {
  int childFd = -1;
  int* slot = nullptr;
  bool input = false;  // the child reads
  int pipe[2] = {-1, -1};
  ForkStatus status = FORK_STATUS_BEFORE;

  int& ChildEnd() { return input ? pipe[0] : pipe[1]; }
  int& InstallerEnd() { return input ? pipe[1] : pipe[0]; }

  void Close() {
    switch (status) {
      case FORK_STATUS_BEFORE:
        CloseEnd(pipe[0]);
        CloseEnd(pipe[1]);
        if (slot) *slot = -1;
        break;
      case FORK_STATUS_PARENT: CloseEnd(ChildEnd()); break;
      default: PROCESS_CHECK(false, "!\"Unknown status\"");
    }
  }

  static void CloseEnd(int& fd) {
    if (fd != -1) SafeClose(fd);
    fd = -1;
  }
};

std::string EntryName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Children started without the shell for a line with redirections, where
// bash would have stayed as their parent and reported a death by signal as
// the exit code 128 + the signal's number.
std::mutex& ShellParentMutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<int>& ShellParentChildren() {
  static std::set<int> children;
  return children;
}

// Variables that make bash do more than run the line: a start-up file,
// options, exported functions (which may shadow the program).
bool ChangesTheShell(const std::string& entry) {
  const std::string name = EntryName(entry);
  return name == "BASH_ENV" || name == "SHELLOPTS" || name == "BASHOPTS" || name.rfind("BASH_FUNC_", 0) == 0;
}

// The program as bash finds it: a word with a slash as it stands, else the
// first executable regular file of that name along PATH; empty when bash
// would have to answer (no PATH, not found).
std::string FindProgram(const std::string& word, const std::vector<std::string>& environment) {
  if (word.find('/') != std::string::npos) return word;
  const std::string* path = nullptr;
  for (const std::string& entry : environment)
    if (entry.rfind("PATH=", 0) == 0) path = &entry;
  if (path == nullptr) return {};
  std::size_t start = 5;
  while (start <= path->size()) {
    std::size_t end = path->find(':', start);
    if (end == std::string::npos) end = path->size();
    std::string dir = path->substr(start, end - start);
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + word;
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

class CreateProcess {
 public:
  explicit CreateProcess(const char* command) : m_command(command) {}
  CreateProcess(const CreateProcess&) = delete;
  CreateProcess& operator=(const CreateProcess&) = delete;
  ~CreateProcess() {
    for (auto& [fd, redirection] : m_redirections) redirection.Close();
  }

  void AddEnvironment(const std::string& entry) {
    const std::string name = EntryName(entry);
    for (auto& existing : m_environment) {
      if (EntryName(existing) == name) {
        existing = entry;
        return;
      }
    }
    m_environment.push_back(entry);
  }

  void AddRedirection(int* slot, bool input) {
    if (!PROCESS_CHECK(slot != nullptr, "NewFd")) return;
    const int fd = *slot;
    if (!PROCESS_CHECK(fd >= 0, "Fd >= 0")) return;
    if (m_redirections.count(fd)) return;
    Redirection& r = m_redirections[fd];
    r.childFd = fd;
    r.slot = slot;
    r.input = input;
  }

  int Start();

 private:
  void CloseAll() {
    for (auto& [fd, redirection] : m_redirections) redirection.Close();
  }
  std::vector<std::string> BuildEnvironment() const;
  void PreparePlain(const std::vector<std::string>& environment);
  struct ChildPlan;
  [[noreturn]] void RunChild(const ChildPlan& plan);
  static int ChildEntry(void* plan);
  pid_t StartChild(const ChildPlan& plan);
  void ExecPlain();

  std::string m_command;
  // Set when the line can start without bash: the program's path, its
  // arguments and environment, and the redirections bash would make.
  std::optional<PlainCommand> m_plain;
  std::string m_plainPath;
  std::vector<std::string> m_plainEnvironment;
  std::vector<char*> m_plainArgv;
  std::vector<char*> m_plainEnvp;
  std::vector<std::string> m_environment;
  std::map<int, Redirection> m_redirections;
  int m_pid = -1;
};

// What the child needs, copied out before it starts: it shares the
// installer's memory until its exec, so it writes nothing but its own stack.
struct CreateProcess::ChildPlan {
  static constexpr std::size_t kMax = 60;  // with the null device and 0 to 2 in a keep list of 64
  CreateProcess* self = nullptr;
  char* const* envp = nullptr;
  std::size_t count = 0;
  int target[kMax] = {};
  int childEnd[kMax] = {};
  int installerEnd[kMax] = {};
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CREATE_PROCESS_FORKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CREATE_PROCESS_FORKS 1
#endif
#endif

int CreateProcess::ChildEntry(void* plan) {
  const ChildPlan& p = *static_cast<const ChildPlan*>(plan);
  p.self->RunChild(p);
}

// The child borrows the installer's memory until its exec (as posix_spawn
// does), instead of a copy of its page tables that the exec throws away and
// whose copy-on-write faults the installer pays for afterwards. Signals stay
// blocked meanwhile, so that no handler of the installer runs in the child.
// The sanitizer builds fork: their run-time keeps state the child would
// change under the installer.
pid_t CreateProcess::StartChild(const ChildPlan& plan) {
#ifdef CREATE_PROCESS_FORKS
  const pid_t pid = ::fork();
  if (pid == 0) RunChild(plan);
  return pid;
#else
  constexpr std::size_t kStack = std::size_t{256} << 10;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return -1;
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const int saved = errno;
  const pid_t pid = ::clone(&ChildEntry, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                            const_cast<ChildPlan*>(&plan));
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::munmap(stack, kStack);
  errno = pid < 0 ? error : saved;
  return pid;
#endif
}

// The child's environment: the installer's, with the description's entries
// applied (NAME=value sets, a bare NAME removes).
std::vector<std::string> CreateProcess::BuildEnvironment() const {
  std::vector<std::string> changes = m_environment;
  if (std::getenv("ZORVANI_ERROR_REPORT_FILE")) changes.push_back("ZORVANI_ERROR_REPORT_FILE");
  std::vector<bool> used(changes.size(), false);
  std::vector<std::string> result;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    if (entry.find('=') == std::string::npos) continue;
    const std::string name = EntryName(entry);
    bool replaced = false;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      if (!used[i] && EntryName(changes[i]) == name) {
        used[i] = true;
        replaced = true;
        if (changes[i].find('=') != std::string::npos) result.push_back(changes[i]);
        break;
      }
    }
    if (!replaced) result.push_back(entry);
  }
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (!used[i] && changes[i].find('=') != std::string::npos && changes[i][0] != '=') result.push_back(changes[i]);
  }
  return result;
}

int CreateProcess::Start() {
  if (m_command.empty()) {
    PROCESS_CHECK(false, "!\"both cmdline and args is set or empty\"");
    return -1;
  }
  EnsureCloseResolved();
  for (auto& [fd, r] : m_redirections) {
    PROCESS_CHECK(r.status == FORK_STATUS_BEFORE, "Status == FORK_STATUS_BEFORE");
    PROCESS_CHECK(r.pipe[0] == -1 && r.pipe[1] == -1, "Pipe[0] == -1 && Pipe[1] == -1");
    if (::pipe(r.pipe) != 0) {
      r.pipe[0] = r.pipe[1] = -1;
      CloseAll();
      return -1;
    }
    *r.slot = r.InstallerEnd();
  }

  // Everything the child needs is built here: between fork and exec it
  // touches neither the heap nor any lock.
  const std::vector<std::string> environment = BuildEnvironment();
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  PreparePlain(environment);

  ChildPlan plan;
  plan.self = this;
  plan.envp = envp.data();
  if (m_redirections.size() > ChildPlan::kMax) {
    CloseAll();
    return -1;
  }
  for (auto& [fd, r] : m_redirections) {
    plan.target[plan.count] = fd;
    plan.childEnd[plan.count] = r.ChildEnd();
    plan.installerEnd[plan.count] = r.InstallerEnd();
    ++plan.count;
  }
  const pid_t pid = StartChild(plan);
  if (pid < 0) {
    CloseAll();
    return -1;
  }
  for (auto& [fd, r] : m_redirections) {
    r.status = FORK_STATUS_PARENT;
    r.Close();
  }
  m_pid = pid;
  {
    std::lock_guard<std::mutex> lock(ShellParentMutex());
    if (m_plain && m_plain->forks)
      ShellParentChildren().insert(pid);
    else
      ShellParentChildren().erase(pid);
  }
  return pid;
}

void CreateProcess::PreparePlain(const std::vector<std::string>& environment) {
  m_plain = ParsePlainCommand(m_command);
  if (!m_plain) return;
  if (std::any_of(environment.begin(), environment.end(), ChangesTheShell)) {
    m_plain.reset();
    return;
  }
  m_plainPath = FindProgram(m_plain->words[0], environment);
  if (m_plainPath.empty()) {
    m_plain.reset();
    return;
  }
  m_plainEnvironment = environment;
  for (const std::string& assignment : m_plain->assignments) {
    const std::string name = EntryName(assignment);
    auto same = std::find_if(m_plainEnvironment.begin(), m_plainEnvironment.end(),
                             [&](const std::string& entry) { return EntryName(entry) == name; });
    if (same != m_plainEnvironment.end())
      *same = assignment;
    else
      m_plainEnvironment.push_back(assignment);
  }
  for (std::string& word : m_plain->words) m_plainArgv.push_back(word.data());
  m_plainArgv.push_back(nullptr);
  for (std::string& entry : m_plainEnvironment) m_plainEnvp.push_back(entry.data());
  m_plainEnvp.push_back(nullptr);
}

// Makes the line's redirections and starts the program; returns only when
// that failed, with descriptors 0 to 2 as they were, so that bash can run
// the line and report what went wrong in its own words.
void CreateProcess::ExecPlain() {
  int saved[3];
  for (int fd = 0; fd <= 2; ++fd) {
    saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (saved[fd] < 0) {
      while (fd-- > 0) ::close(saved[fd]);
      return;
    }
  }
  bool ready = true;
  for (const PlainCommand::Redirect& r : m_plain->redirects) {
    if (r.target >= 0) {
      ready = ::dup2(r.target, r.fd) >= 0;
    } else {
      const int file = ::open("/dev/null", O_WRONLY | O_CREAT | (r.append ? O_APPEND : O_TRUNC), 0666);
      ready = file >= 0 && (file == r.fd || ::dup2(file, r.fd) >= 0);
      if (file >= 0 && file != r.fd) ::close(file);
    }
    if (!ready) break;
  }
  if (ready) ::execve(m_plainPath.c_str(), m_plainArgv.data(), m_plainEnvp.data());
  for (int fd = 0; fd <= 2; ++fd) {
    ::dup2(saved[fd], fd);
    ::close(saved[fd]);
  }
}

void CreateProcess::RunChild(const ChildPlan& plan) {
  // A handler of the installer must not run here: the caught signals go
  // back to their defaults before they are unblocked below.
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction action {};
    if (::sigaction(number, nullptr, &action) != 0) continue;
    if (action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN) continue;
    action.sa_handler = SIG_DFL;
    action.sa_flags = 0;
    ::sigaction(number, &action, nullptr);
  }

  constexpr std::size_t kMaxKeep = 64;
  int keep[kMaxKeep];
  std::size_t kept = 0;
  int childEnd[ChildPlan::kMax];
  const std::size_t count = plan.count;

  // Move the child ends above every target descriptor (and above 2), so that
  // putting one in place can never overwrite another: an installer started
  // with 0, 1 or 2 closed gets pipe ends among the standard numbers.
  int lowest = 3;
  for (std::size_t i = 0; i < count; ++i) lowest = std::max(lowest, plan.target[i] + 1);
  for (std::size_t i = 0; i < count; ++i) {
    childEnd[i] = ::fcntl(plan.childEnd[i], F_DUPFD, lowest);
    if (childEnd[i] < 0) ::_exit(127);
    ::close(plan.childEnd[i]);
  }
  for (std::size_t i = 0; i < count; ++i) ::close(plan.installerEnd[i]);

  bool redirected[3] = {false, false, false};
  for (std::size_t i = 0; i < count; ++i) {
    if (::dup2(childEnd[i], plan.target[i]) < 0) ::_exit(127);
    keep[kept++] = plan.target[i];
    if (plan.target[i] >= 0 && plan.target[i] <= 2) redirected[plan.target[i]] = true;
  }

  int devNull = -1;
  for (int fd = 0; fd <= 2; ++fd) {
    if (redirected[fd]) continue;
    if (devNull < 0) {
      devNull = ::open("/dev/null", O_RDWR);
      if (devNull < 0) ::_exit(127);
      keep[kept++] = devNull;
    }
    if (devNull != fd && ::dup2(devNull, fd) < 0) ::_exit(127);
  }
  for (int fd = 0; fd <= 2; ++fd) keep[kept++] = fd;
  std::sort(keep, keep + kept);

  CloseDescriptorsExcept(keep, kept, 3);

  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
  if (m_plain) ExecPlain();
  ::execle("/bin/bash", "/bin/bash", "-c", m_command.c_str(), static_cast<char*>(nullptr), plan.envp);
  ::_exit(127);
}

}  // namespace

std::string ShellQuote(std::string_view value) {
  std::string quoted;
  quoted.reserve(value.size() + 2);
  quoted.push_back('\'');
  for (char c : value) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted.push_back(c);
  }
  quoted.push_back('\'');
  return quoted;
}

int RunProcess(const char* command, bool cleanLoaderEnvironment, int* input, int* output,
               const char* const* environment) {
  CreateProcess process(command ? command : "");
  if (cleanLoaderEnvironment) {
    process.AddEnvironment("LD_LIBRARY_PATH");
    process.AddEnvironment("LD_PRELOAD");
  }
  for (const char* const* e = environment; e && *e; ++e) process.AddEnvironment(*e);
  if (input && output && *input == *output) {
    PROCESS_CHECK(false, "!\"fd of input and output should be different\"");
    return -1;
  }
  if (input) process.AddRedirection(input, true);
  if (output) process.AddRedirection(output, false);
  return process.Start();
}

int WaitProcess(int pid) {
  if (pid == -1) return -1;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done != pid) return -1;
  bool shellParent = false;
  {
    std::lock_guard<std::mutex> lock(ShellParentMutex());
    shellParent = ShellParentChildren().erase(pid) != 0;
  }
  if (WIFSIGNALED(status)) return shellParent ? (128 + WTERMSIG(status)) & 0xFF : -1;
  if ((status & 0x7F) != 0) return -1;
  return (status >> 8) & 0xFF;
}

int RunProcessAndWait(const char* command, bool cleanLoaderEnvironment, const char* const* environment) {
  const int pid = RunProcess(command, cleanLoaderEnvironment, nullptr, nullptr, environment);
  return pid == -1 ? -1 : WaitProcess(pid);
}

int RunProcessCaptureOutput(std::string& output, const char* command, bool cleanLoaderEnvironment,
                            const char* const* environment) {
  output.clear();
  int fd = 1;
  const int pid = RunProcess(command, cleanLoaderEnvironment, nullptr, &fd, environment);
  if (pid == -1) return -1;
  output = ReadChildOutput(pid, fd);
  // Closed before the wait: a child still writing gets EPIPE instead of
  // blocking on a full pipe while we wait for it.
  SafeClose(fd);
  return WaitProcess(pid);
}

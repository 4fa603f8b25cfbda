/*
 * Runs programs as child processes for the tests and collects their exit status and both outputs
 * through pipes. A run in the throw-away root is the same thing with a longer argument vector: the
 * options become flags of the script, the command follows, and RunProgram executes the whole.
 * Fixtures live in scratch directories tied to an object's lifetime, and one planted lower layer
 * is built at first need and shared by later runs of the process. Problems are mostly reported as
 * non-fatal gtest failures, so a caller carries on with an empty or default result; a scratch
 * directory that cannot be made throws instead.
 */
#include "tests/e2e/e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/linex/create_process.h"

namespace E2e {

namespace {

// Reads the current flags first, so that setting O_NONBLOCK keeps the others.
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// When the run cannot be started (empty argv, no pipe, no fork) the test fails but goes on, and
// the result keeps its status of -1.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input, const std::string* argv0) {
  RunResult result;
  if (argv.empty()) {
    ADD_FAILURE() << "RunProgram: empty argument vector";
    return result;
  }
  int in[2], out[2], err[2];
  // Close-on-exec keeps the pipes' original descriptors out of the program; a child still holding
  // the write end of its own standard input would never see its end.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  std::vector<char*> args;
  // Only the name the program sees changes; execvp below still looks up argv[0].
  args.push_back(const_cast<char*>(argv0 ? argv0->c_str() : argv[0].c_str()));
  for (size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // A signal mask survives exec, so it is emptied here: the program must not inherit signals the
    // test process has blocked.
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    execvp(argv[0].c_str(), args.data());
    // Standard error is already the pipe, so this text arrives in result.err. _exit skips the exit
    // handlers and stdio buffers copied from the test process.
    dprintf(2, "exec %s: %s\n", argv[0].c_str(), std::strerror(errno));
    _exit(127);
  }
  // The parent must drop the child's ends: while it held a write end itself, reading the outputs
  // would never reach their end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return result;
  }

  // Feed standard input and drain both outputs together, so that neither side blocks.
  SetNonBlocking(in[1]);
  size_t written = 0;
  // With nothing to feed, the program sees end of file at once; -1 marks the pipe as done for the
  // loop.
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  int fds[2] = {out[0], err[0]};
  std::string* sinks[2] = {&result.out, &result.err};
  sigset_t pipeMask, oldMask;
  sigemptyset(&pipeMask);
  sigaddset(&pipeMask, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeMask, &oldMask);
  // Ends when all three pipes are closed, not when the child exits: a background process that
  // inherited an output keeps the run waiting.
  while (fds[0] >= 0 || fds[1] >= 0 || in[1] >= 0) {
    pollfd p[3];
    int n = 0;
    // Closed pipes stay in the array as -1, which poll skips with revents 0, so the slots stay
    // fixed and p[2] is always standard input.
    for (int i = 0; i < 2; ++i) p[n++] = {fds[i], POLLIN, 0};
    p[n++] = {in[1], POLLOUT, 0};
    if (poll(p, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up can come with data still in the pipe, so it leads to a read too; only a read of
      // 0 or an error closes the descriptor.
      if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t r = read(fds[i], buf, sizeof buf);
      if (r > 0) {
        sinks[i]->append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EAGAIN) {
        close(fds[i]);
        fds[i] = -1;
      }
    }
    if (in[1] >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write(in[1], input.data() + written, input.size() - written);
      // A write may take only part: if 65536 of 100000 bytes go through, the next round offers the
      // remaining 34464.
      if (w > 0) written += static_cast<size_t>(w);
      // A program may end without reading all its input; counting the rest as written makes the
      // next step close the pipe.
      if (w < 0 && errno != EAGAIN) written = input.size();
      if (written == input.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
  }
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string ThrowawayRootScript() { return std::string(DORNICK_SOURCE_DIR) + "/scripts/throwaway-root"; }

void PlantInstalledProductState(const std::string& dir) {
  std::string log;
  // Each round adds four entries as LogMessages counts them: a blank text, the start, the finish
  // and an empty line, so 48 in all.
  for (int run = 0; run < 12; ++run)
    log +=
        "2026-01-01T10:00:00+0000: \n2026-01-01T10:00:00+0000:Start 12.5.22750\n"
        "2026-01-01T10:00:01+0000:Finished 12.5.22750 st=0xFFFFFFFF\n\n";
  const std::pair<const char*, std::string> files[] = {
      {"/var/log/ombrast-setup.log", log},
      {"/etc/Zorvani/Global.config",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<registry name=\"Global\">\r\n"
       "\t<value name=\"language\" type=\"TString\">\"de\"</value>\r\n</registry>\r\n"},
      {"/etc/Zorvani/Morvantide.config",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
       "<registry name=\"Morvantide\">\r\n</registry>\r\n"},
      {"/usr/lib/Zorvani/Morvantide/uninstall/uninstall", "#!/bin/sh\nexit 3\n"},
      {"/var/lib/Zorvani/.rpmdb/Packages", "planted"},
      {"/var/log/Zorvani/agent.log", "planted\n"},
      {"/opt/zorvani/etc/ostrel.yaml", "planted: 1\n"},
      {"/root/.Zorvani/settings", "planted\n"},
      {"/tmp/ombrast_inst.lock", ""},
      // Not the product's: it stays visible and shows the layer is there.
      {"/etc/planted-machine-state", "planted\n"},
  };
  for (const auto& [path, data] : files) {
    // Joined as strings because the paths are absolute: the path class's operator/ would drop
    // `dir` and point at the machine's own files.
    std::filesystem::create_directories(std::filesystem::path(dir + path).parent_path());
    WriteFile(dir + path, data);
  }
}

namespace {

// The lower layer every run takes when the environment asks for one.
const std::string& PlantedLower() {
  // Declared before `path`, which is filled from it. Being static, the directory outlives the
  // single runs and is removed when the process exits.
  static const ScratchDir planted("planted");
  static const std::string path = [](const std::string& dir) {
    PlantInstalledProductState(dir);
    return dir;
  }(planted.Path());
  return path;
}

}  // namespace

RunResult RunInThrowawayRoot(const std::vector<std::string>& argv, const ThrowawayOptions& options,
                             const std::string& input) {
  std::vector<std::string> full{ThrowawayRootScript()};
  if (!options.keepUpper.empty()) full.insert(full.end(), {"--keep-upper", options.keepUpper});
  for (const auto& b : options.binds) full.insert(full.end(), {"--bind", b});
  // Only the exact value "1" counts, and a `lower` named by the test wins. PlantedLower is called
  // in that branch alone, so other runs plant nothing.
  const char* planted = getenv("DORNICK_E2E_PLANTED_LOWER");
  if (!options.lower.empty())
    full.insert(full.end(), {"--lower", options.lower});
  else if (planted != nullptr && std::string(planted) == "1")
    full.insert(full.end(), {"--lower", PlantedLower()});
  if (!options.cwd.empty()) full.insert(full.end(), {"--cd", options.cwd});
  if (!options.size.empty()) full.insert(full.end(), {"--size", options.size});
  if (options.shareNet) full.push_back("--share-net");
  // Separates the script's flags from the command: keepUpper "/u" with {"ls", "-l"} gives
  // `--keep-upper /u -- ls -l`.
  full.push_back("--");
  full.insert(full.end(), argv.begin(), argv.end());
  return RunProgram(full, input);
}

std::vector<std::string> AsUnprivilegedUser(const std::vector<std::string>& argv) {
  // The loop climbs from the program's folder to / (or . for a relative path). A mode string
  // ending in x or t already lets others search; drwx------ on overlayfs becomes drwx-----x. The
  // final exec makes the command's status the run's status.
  std::vector<std::string> full{"/bin/sh", "-c",
                                "d=$(dirname -- \"$1\")\n"
                                "while [ \"$d\" != / ] && [ \"$d\" != . ]; do\n"
                                "  case $(stat -Lc %A -- \"$d\") in *x | *t) ;; *)\n"
                                "    [ \"$(stat -f -c %T -- \"$d\")\" = overlayfs ] && chmod o+x -- \"$d\" ||\n"
                                "      { echo \"unprivileged: $d keeps user 65534 out of $1\" >&2; exit 125; } ;;\n"
                                "  esac\n"
                                "  d=$(dirname -- \"$d\")\n"
                                "done\n"
                                "exec setpriv --reuid=65534 --regid=65534 --clear-groups -- \"$@\"",
                                "unprivileged"};
  // sh -c takes "unprivileged" as $0, so argv[0] becomes $1 and "$@" is the whole command.
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

RunResult ShellInThrowawayRoot(const std::string& script, const ThrowawayOptions& options) {
  return RunInThrowawayRoot({"/bin/sh", "-c", script}, options);
}

ScratchDir::ScratchDir(const std::string& tag) {
  std::filesystem::create_directories(DORNICK_E2E_SCRATCH);
  std::string pattern = std::string(DORNICK_E2E_SCRATCH) + "/" + tag + ".XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` then holds the real path. Throwing means no
  // ScratchDir exists without its directory.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor; what could not
  // be removed stays behind.
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  if (!f) ADD_FAILURE() << "cannot write " << path;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> LogMessages(const std::string& text) {
  static const std::regex stamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4}:(.*))");
  std::vector<std::string> messages;
  size_t lastStamped = std::string::npos;  // the entry an unstamped line continues
  size_t start = 0;
  // Takes only lines closed by a line end; `start` is left at whatever follows the last one.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    std::smatch match;
    if (std::regex_match(line, match, stamped)) {
      messages.push_back(match[1]);
      lastStamped = messages.size() - 1;
    } else if (line.empty())
      messages.push_back(line);
    else if (lastStamped != std::string::npos) {
      // A message of several lines carries one stamp, on its first line; the
      // empty lines taken for entries so far were lines of it too.
      std::string& message = messages[lastStamped];
      // Entries after lastStamped can only be empty lines, and each is folded back as a line end.
      // A stamped "a", an empty line and "b" become "a\n\nb".
      for (; messages.size() > lastStamped + 1; messages.pop_back()) message += "\n";
      message += "\n" + line;
    } else {
      ADD_FAILURE() << "a log line without its stamp: " << line;
    }
  }
  // A remainder without a line end leaves `start` short of the size; an empty log passes with 0 on
  // both sides.
  EXPECT_EQ(start, text.size()) << "log does not end with a line end";
  return messages;
}

// The leading :: picks the global function; without it this one would call itself.
std::string ShellQuote(const std::string& value) { return ::ShellQuote(value); }

}  // namespace E2e

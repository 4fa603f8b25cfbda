/*
 * Exercises ChildProcess::Run by launching the CHILD_PEER program with a list of small commands
 * and checking what arrives back through exit codes, RecordingSink objects and files the peer
 * writes into the fixture's directory. The usual path is to fill a LaunchParameters, call Run,
 * take and close the input if it is a pipe, call Wait, and only then read the sinks. Failure tests
 * instead catch the Common::Error thrown by Run and compare descriptors and children with a
 * snapshot taken beforehand. Some tests change signal state of the whole process or thread and
 * must restore it before they end.
 */
#include "enterprise/common/child_process/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/common/resource/message_table.h"
#include "tests/core/common/syscall_filter.h"
#include "tests/core/file/posix_fixture.h"

namespace {

using ChildProcess::LaunchParameters;
using ChildProcess::RedirectFile;
using ChildProcess::RedirectInherit;
using ChildProcess::RedirectionMode;
using ChildProcess::RedirectNull;
using ChildProcess::RedirectPipe;

using ::Narrow;
// The using-declaration above is needed because this overload would otherwise hide the global
// Narrow from unqualified calls in this namespace. The qualified call in the body picks the global
// function, so it does not recurse.
std::string Narrow(const Common::UString& text) { return ::Narrow(text.c_str()); }

// Records what a reader thread hands over; fails on request.
class RecordingSink : public o_file {
 public:
  // failAtWrite counts from 0, and the default -1 matches no write because m_writes starts at 0. A
  // flushError of 0 lets Flush succeed.
  explicit RecordingSink(int failAtWrite = -1, std::uint32_t flushError = 0)
      : m_failAtWrite(failAtWrite), m_flushError(flushError) {}
  void Write(const void* data, std::uint64_t size, std::uint64_t& count) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    count = 0;
    // A call made while an error is still pending returns before it is counted, with count left at
    // 0.
    if (HoldsFailure()) return;
    // The increment comes after the comparison, so the failing call is counted too: with
    // m_failAtWrite 0 the first call fails and Writes() then gives 1.
    if (m_writes++ == m_failAtWrite) {
      SetPendingError(Common::Error(FILE_ERROR_WRITE, "sink failed", Common::MakeErrorLocation("test", "Write", 1)));
      return;
    }
    m_data.append(static_cast<const char*>(data), size);
    count = size;
  }
  void Flush() override {
    std::lock_guard<std::mutex> hold(m_mutex);
    // Counted before the error is set, so a flush that fails still shows up in Flushes().
    ++m_flushes;
    if (m_flushError)
      SetPendingError(Common::Error(m_flushError, "flush", Common::MakeErrorLocation("test", "Flush", 1)));
  }
  std::string Data() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_data;
  }
  // The two counters are read without the mutex, unlike Data(); the tests here read them after
  // Wait() has returned.
  int Writes() { return m_writes; }
  int Flushes() { return m_flushes; }

 private:
  std::mutex m_mutex;
  std::string m_data;
  int m_writes = 0;
  int m_flushes = 0;
  int m_failAtWrite;
  std::uint32_t m_flushError;
};

class ChildProcessTest : public PosixFixture {
 protected:
  // The peer's own path goes first as the program to run; the words after it are commands the peer
  // carries out from left to right.
  static LaunchParameters Peer(std::initializer_list<std::string> args) {
    LaunchParameters p;
    p.Arguments.push_back(U(CHILD_PEER));
    for (const auto& a : args) p.Arguments.push_back(U(a));
    return p;
  }
  // The temporary that Run returns lives until the end of the full expression, so the child object
  // is not destroyed before Wait has given its result.
  static int RunAndWait(const LaunchParameters& p) { return ChildProcess::Run(p)->Wait(); }
};

// Covers the ways to name a command: an argument list, a shell command line, a shell script with
// arguments, and a command line split into words without a shell.
TEST_F(ChildProcessTest, ExitCodes) {
  const struct {
    const char* what;
    LaunchParameters p;
    int code;
  } cases[] = {
      {"true",
       [] {
         LaunchParameters p;
         p.Arguments = {U("/bin/true")};
         return p;
       }(),
       0},
      {"peer exit 255", Peer({"exit", "255"}), 255},
      {"shell command line",
       [] {
         LaunchParameters p;
         p.UseShell = true;
         p.CommandLine = U("exit 3");
         return p;
       }(),
       3},
      {"shell script with arguments",
       [] {
         LaunchParameters p;
         p.UseShell = true;
         // As with sh -c, the word after the script becomes $0 and the next one $1, so "zero" is
         // skipped and the shell exits with 9.
         p.Arguments = {U("exit $1"), U("zero"), U("9")};
         return p;
       }(),
       9},
      {"split command line",
       [] {
         LaunchParameters p;
         p.CommandLine = U(std::string(CHILD_PEER) + " exit 4");
         return p;
       }(),
       4},
  };
  for (const auto& c : cases) EXPECT_EQ(RunAndWait(c.p), c.code) << c.what;
}

// What the child's descriptors 0, 1 and 2 are for each redirection mode.
TEST_F(ChildProcessTest, RedirectionModes) {
  const std::string in = Path("in"), out = Path("out"), err = Path("err");
  std::ofstream(in) << "input";
  // Taken from this process at run time, since what descriptor 1 is depends on how the tests were
  // started. readlink adds no terminating zero, hence the string built from the returned length.
  const std::string inheritedOut = [] {
    char t[4096];
    ssize_t n = readlink("/proc/self/fd/1", t, sizeof t - 1);
    return n < 0 ? std::string("closed") : std::string(t, std::size_t(n));
  }();
  const struct {
    RedirectionMode in, out, err;
    bool merge;
    const char *fd0, *fd1, *fd2;  // "null", "file", "pipe", "same" (as ours), "out" (as fd 1)
  } cases[] = {
      {RedirectNull, RedirectNull, RedirectNull, false, "null", "null", "null"},
      {RedirectFile, RedirectFile, RedirectFile, false, "file", "file", "file"},
      {RedirectPipe, RedirectPipe, RedirectPipe, false, "pipe", "pipe", "pipe"},
      {RedirectNull, RedirectInherit, RedirectNull, false, "null", "same", "null"},
      {RedirectNull, RedirectFile, RedirectPipe, true, "null", "file", "out"},
      {RedirectNull, RedirectPipe, RedirectNull, true, "null", "pipe", "out"},
  };
  // The last two cases show that merging overrides StdError's own mode: with output on a file and
  // error set to a pipe, descriptor 2 must still be that same file.
  for (const auto& c : cases) {
    LaunchParameters p = Peer({"links", Path("links")});
    auto sink = std::make_shared<RecordingSink>();
    p.StdInput = {c.in, U(in)};
    p.StdOutput = {c.out, U(out), sink};
    p.StdError = {c.err, U(err), sink};
    p.MergeErrorIntoOutput = c.merge;
    std::unique_ptr<o_file> input;
    auto child = ChildProcess::Run(p);
    input = child->TakeInput();
    EXPECT_EQ(input != nullptr, c.in == RedirectPipe);
    // Closes our end of the input pipe, where there is one, before waiting. It does nothing when
    // TakeInput gave null.
    input.reset();
    ASSERT_EQ(child->Wait(), 0);
    std::istringstream links(ReadFile("links"));
    std::string fd[3];
    for (auto& f : fd) std::getline(links, f);
    const char* want[3] = {c.fd0, c.fd1, c.fd2};
    const std::string files[3] = {in, out, err};
    for (int i = 0; i < 3; ++i) {
      std::string w = want[i];
      // A pipe's link text holds a number that cannot be known beforehand, so any value starting
      // with "pipe:" is accepted by comparing it with itself. Anything else is compared with the
      // literal "pipe:[...]", which fails and shows readable text.
      std::string expected = w == "null"                    ? "/dev/null"
                             : w == "file"                  ? files[i]
                             : w == "same"                  ? inheritedOut
                             : w == "out"                   ? fd[1]
                             : fd[i].rfind("pipe:", 0) == 0 ? fd[i]
                                                            : "pipe:[...]";
      EXPECT_EQ(fd[i], expected) << "descriptor " << i << " of case " << (&c - cases);
    }
  }
}

// No redirection is set at all, so this pins down the defaults of LaunchParameters.
TEST_F(ChildProcessTest, UnsetRedirectionsAreTheNullDevice) {
  LaunchParameters p = Peer({"links", Path("links")});
  ASSERT_EQ(RunAndWait(p), 0);
  EXPECT_EQ(ReadFile("links"), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST_F(ChildProcessTest, DataReachesItsSink) {
  auto out = std::make_shared<RecordingSink>();
  auto err = std::make_shared<RecordingSink>();
  LaunchParameters p = Peer({"out", "to-out", "err", "to-err", "big", "1048576"});
  p.StdOutput = {RedirectPipe, {}, out};
  p.StdError = {RedirectPipe, {}, err};
  ASSERT_EQ(RunAndWait(p), 0);
  std::string expected = "to-out";
  // Repeats the pattern of the peer's "big" command. Because 251 does not divide a power of two, a
  // lost or repeated block shifts the pattern: 4096 bytes leave a remainder of 80, so the bytes
  // after the gap no longer match.
  for (std::size_t k = 0; k < 1048576; ++k) expected += char(k % 251);
  // Compared as a boolean so that a mismatch does not print two strings of a megabyte each.
  EXPECT_TRUE(out->Data() == expected) << "1 MiB arrives whole and in order";
  EXPECT_EQ(out->Flushes(), 1);
  EXPECT_EQ(err->Data(), "to-err");
  EXPECT_EQ(err->Flushes(), 1);

  // A stream on which the child writes nothing must still be flushed once at its end, without an
  // empty write before it. The sink `out` is used again only to take the output; its contents are
  // not checked after this.
  auto quiet = std::make_shared<RecordingSink>();
  LaunchParameters q = Peer({"out", "x"});
  q.StdOutput = {RedirectPipe, {}, out};
  q.StdError = {RedirectPipe, {}, quiet};
  ASSERT_EQ(RunAndWait(q), 0);
  EXPECT_EQ(quiet->Writes(), 0);
  EXPECT_EQ(quiet->Flushes(), 1);
}

TEST_F(ChildProcessTest, MergedOutputKeepsWriteOrder) {
  auto sink = std::make_shared<RecordingSink>();
  // The peer writes each piece with its own unbuffered write, so the order can survive only if
  // both descriptors lead into one pipe; two pipes with separate readers could deliver "13" and
  // "24" in any mix.
  LaunchParameters p = Peer({"out", "1", "err", "2", "out", "3", "err", "4"});
  p.StdOutput = {RedirectPipe, {}, sink};
  p.MergeErrorIntoOutput = true;  // StdError.Sink may stay null
  ASSERT_EQ(RunAndWait(p), 0);
  EXPECT_EQ(sink->Data(), "1234");
}

TEST_F(ChildProcessTest, InputPipeAndFile) {
  auto sink = std::make_shared<RecordingSink>();
  LaunchParameters p = Peer({"echo"});
  p.StdInput.Mode = RedirectPipe;
  p.StdOutput = {RedirectPipe, {}, sink};
  auto child = ChildProcess::Run(p);
  std::unique_ptr<o_file> input = child->TakeInput();
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(child->TakeInput(), nullptr) << "only the first call hands it over";
  input->Write("hello ", 6);
  input->Write("child", 5);
  EXPECT_FALSE(input->HoldsFailure());
  // "echo" reads until end of input, so this must come before Wait: with the writing end still
  // open the child would never finish.
  input.reset();  // end of file for the child
  EXPECT_EQ(child->Wait(), 0);
  EXPECT_EQ(sink->Data(), "hello child");

  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the child opens it.
  std::ofstream(Path("in")) << "from a file";
  auto fileSink = std::make_shared<RecordingSink>();
  LaunchParameters f = Peer({"echo"});
  f.StdInput = {RedirectFile, U(Path("in"))};
  f.StdOutput = {RedirectPipe, {}, fileSink};
  ASSERT_EQ(RunAndWait(f), 0);
  EXPECT_EQ(fileSink->Data(), "from a file");
}

TEST_F(ChildProcessTest, WorkingDirectoryAndEnvironment) {
  auto sink = std::make_shared<RecordingSink>();
  setenv("CHILD_TEST_INHERITED", "kept", 1);
  // The peer prints the directory and the variables without separators; the "out |" commands
  // between them mark where each value ends.
  LaunchParameters p = Peer({"cwd", "out", "|", "env", "CHILD_TEST_SET", "out", "|", "env", "CHILD_TEST_INHERITED"});
  p.WorkingDirectory = U(root_);
  // The entry is added to the inherited environment and does not replace it, which is why
  // CHILD_TEST_INHERITED must arrive as well.
  p.Environment[U("CHILD_TEST_SET")] = U("a value");
  p.StdOutput = {RedirectPipe, {}, sink};
  ASSERT_EQ(RunAndWait(p), 0);
  char real[4096];
  // getcwd in the child reports a path with symbolic links resolved, so root_ has to be resolved
  // the same way before comparing.
  ASSERT_NE(realpath(root_.c_str(), real), nullptr);
  EXPECT_EQ(sink->Data(), std::string(real) + "|a value|kept");
  unsetenv("CHILD_TEST_INHERITED");
}

TEST_F(ChildProcessTest, ChildKeepsOnlyItsDescriptorsAndNoBlockedSignals) {
  int leaked = open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(leaked, 0);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGTERM);
  // A blocked-signal mask passes through both fork and exec, so the child would start with these
  // two signals blocked unless the launch clears them. Run must be called from this same thread,
  // as the mask belongs to the thread.
  pthread_sigmask(SIG_BLOCK, &block, &old);
  auto sink = std::make_shared<RecordingSink>();
  LaunchParameters p = Peer({"fds", Path("fds"), "blocked", Path("blocked")});
  p.StdOutput = {RedirectPipe, {}, sink};
  p.StdInput.Mode = RedirectPipe;
  auto child = ChildProcess::Run(p);
  // Restored as soon as the child is launched, so that the rest of the test and later ones run
  // with the earlier mask.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  child->TakeInput().reset();
  EXPECT_EQ(child->Wait(), 0);
  close(leaked);
  // The peer lists descriptors above 2 and leaves out the one it reads the directory with. Empty
  // therefore means that neither `leaked` nor any spare pipe end got through.
  EXPECT_EQ(ReadFile("fds"), "");
  EXPECT_EQ(ReadFile("blocked"), "");
}

// The descriptors open in this process, as "0 1 2 ...".
std::string OpenDescriptors() {
  std::string list;
  DIR* d = opendir("/proc/self/fd");
  // Listing the directory opens a descriptor that appears in the list itself; leaving it out makes
  // two listings comparable.
  const int own = dirfd(d);
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) list += std::string(e->d_name) + " ";
  closedir(d);
  return list;
}

// The children of this process, living or not yet waited for, from every
// thread's list in /proc (reading them reaps nothing).
std::set<pid_t> Children() {
  std::set<pid_t> children;
  DIR* d = opendir("/proc/self/task");
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream list(std::string("/proc/self/task/") + e->d_name + "/children");
    for (pid_t pid; list >> pid;) children.insert(pid);
  }
  closedir(d);
  return children;
}

// True when no child of `now` is missing from `before`: what a step left
// behind, whatever children earlier tests still have.
bool NoNewChild(const std::set<pid_t>& before, const std::set<pid_t>& now) {
  // std::includes needs sorted ranges, which std::set provides. With 10 and 11 before, finding
  // only 11 now is fine, since a child may have ended meanwhile, but finding 11 and 12 is not.
  return std::includes(before.begin(), before.end(), now.begin(), now.end());
}

// What one failing launch must report. A null libcCall skips the checks of the call, file and
// message, and a reasonErrno of 0 skips the check of the reason's number.
struct LaunchFailure {
  const char* what;
  std::uint32_t code;
  const char* libcCall;  // null: no such property
  std::string file;      // empty: none
  std::string cmdline;
  std::uint32_t reasonCode;  // 0: no reason
  std::int64_t reasonErrno;
};

TEST_F(ChildProcessTest, LaunchFailuresNameTheirStep) {
  const std::string missing = Path("no/such/dir/out");
  const std::string peer = CHILD_PEER;
  struct Case {
    LaunchParameters p;
    LaunchFailure f;
  };
  std::vector<Case> cases;
  {
    LaunchParameters p;
    p.Arguments = {U("/no/such/program")};
    cases.push_back({p, {"exec", 0x25D0002, "execvp", "", "[/no/such/program]", 0xFFF1, ENOENT}});
  }
  {
    // The same failure with all three pipes in use, so that the descriptor check after the launch
    // also covers pipe ends that were already open when exec failed.
    LaunchParameters p;
    p.Arguments = {U("/no/such/program")};
    auto sink = std::make_shared<RecordingSink>();
    p.StdInput.Mode = RedirectPipe;
    p.StdOutput = {RedirectPipe, {}, sink};
    p.StdError = {RedirectPipe, {}, sink};
    cases.push_back(
        {p, {"exec with every stream on a pipe", 0x25D0002, "execvp", "", "[/no/such/program]", 0xFFF1, ENOENT}});
  }
  {
    LaunchParameters p = Peer({"exit", "0"});
    p.StdOutput = {RedirectFile, U(missing), nullptr};
    // The expected command line is the argument list joined by commas inside brackets, here the
    // peer's path followed by exit and 0.
    cases.push_back({p, {"output file", 0x25D0002, "open", missing, "[" + peer + ",exit,0]", 0xFFF1, ENOENT}});
  }
  {
    LaunchParameters p = Peer({});
    p.StdInput = {RedirectFile, U(Path("absent"))};
    cases.push_back({p, {"input file", 0x25D0002, "open", Path("absent"), "[" + peer + "]", 0xFFF1, ENOENT}});
  }
  {
    LaunchParameters p = Peer({});
    p.WorkingDirectory = U(Path("absent"));
    cases.push_back({p, {"chdir", 0x25D0002, "chdir", Path("absent"), "[" + peer + "]", 0xFFF1, ENOENT}});
  }
  {
    LaunchParameters p = Peer({});
    p.StdOutput = {RedirectPipe, {}, nullptr};
    cases.push_back({p, {"null sink", 0x25D0003, nullptr, "", "", 0, 0}});
  }
  {
    LaunchParameters p = Peer({});
    p.StdError = {RedirectPipe, {}, nullptr};
    cases.push_back({p, {"null error sink", 0x25D0003, nullptr, "", "", 0, 0}});
  }
  {
    LaunchParameters p = Peer({});
    // A number cast into the enumeration to stand for a mode that Run must refuse.
    p.StdInput.Mode = static_cast<RedirectionMode>(7);
    cases.push_back({p, {"bad mode", 0x25D0001, nullptr, "", "", 0, 0}});
  }
  {
    LaunchParameters p;
    p.CommandLine = U("echo 'unbalanced");
    cases.push_back({p, {"bad command line", 0x25D0005, nullptr, "", "echo 'unbalanced", 10, 0}});
  }
  {
    LaunchParameters p;
    cases.push_back({p, {"empty command line", 0x25D0005, nullptr, "", "", 0, 0}});
  }
  // Both snapshots are taken once, before the first case, so whatever a case leaves behind fails
  // its own check and the checks of the cases after it.
  const std::string descriptorsBefore = OpenDescriptors();
  const std::set<pid_t> childrenBefore = Children();
  for (const auto& c : cases) {
    const LaunchFailure& f = c.f;
    try {
      ChildProcess::Run(c.p);
      ADD_FAILURE() << f.what << ": started";
    } catch (const Common::Error& e) {
      EXPECT_EQ(e.GetCode(), f.code) << f.what;
      if (f.libcCall) {
        EXPECT_STREQ(e.GetAnsi("libcCall"), f.libcCall) << f.what;
        EXPECT_EQ(Narrow(e.GetWide("cmdline")), f.cmdline) << f.what;
        EXPECT_EQ(Narrow(e.GetWide("file")), f.file) << f.what;
        // The "file" field must be absent, not merely empty, when the failing step involves no
        // file.
        EXPECT_STREQ(e.GetFieldNames(), f.file.empty() ? "cmdline,libcCall,$module" : "cmdline,libcCall,file,$module")
            << f.what;
        EXPECT_EQ(Narrow(e.GetText()), "Cannot launch child process due to platform API error.");
      } else if (f.code == 0x25D0005) {
        EXPECT_EQ(Narrow(e.GetWide("cmdline")), f.cmdline) << f.what;
        EXPECT_STREQ(e.GetFieldNames(), "cmdline,$module") << f.what;
      }
      // For an error without a reason the code read here is expected to be 0, which is what the
      // table holds for such cases.
      Common::Error reason = e.GetReason();
      EXPECT_EQ(reason.GetCode(), f.reasonCode) << f.what;
      if (f.reasonErrno) {
        EXPECT_EQ(reason.GetNumber("code"), f.reasonErrno) << f.what;
      }
    }
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << f.what << ": no descriptor remains";
    EXPECT_TRUE(NoNewChild(childrenBefore, Children())) << f.what << ": no child remains";
  }
}

TEST_F(ChildProcessTest, LaunchesFromManyThreadsAtOnceKeepTheirOwnStreams) {
  // One string for each thread, sized before the threads start, so they can append without a lock;
  // it is read only after all have been joined.
  std::vector<std::string> failures(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < failures.size(); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        const std::string text = "thread " + std::to_string(t) + " round " + std::to_string(round);
        auto out = std::make_shared<RecordingSink>();
        auto err = std::make_shared<RecordingSink>();
        // "echo" ends only when every writing end of its input pipe is closed. If a child launched
        // at the same moment by another thread held a copy of that end, this child would wait on
        // it. Thread 3 in round 2 must get exit code 2 and "thread 3 round 2" on both streams.
        LaunchParameters p = Peer({"echo", "err", text, "exit", std::to_string(round)});
        p.StdInput.Mode = RedirectPipe;
        p.StdOutput = {RedirectPipe, {}, out};
        p.StdError = {RedirectPipe, {}, err};
        auto child = ChildProcess::Run(p);
        child->TakeInput()->Write(text.data(), text.size());
        const int code = child->Wait();  // the writer is gone: the child saw end of input
        if (code != round || out->Data() != text || err->Data() != text)
          failures[t] +=
              text + ": exit " + std::to_string(code) + " out \"" + out->Data() + "\" err \"" + err->Data() + "\"\n";
      }
    });
  for (auto& th : threads) th.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
}

TEST_F(ChildProcessTest, ReaderThatCannotStartEndsTheChildAndThrows) {
  // The system call filter cannot be taken off again, so it is installed in a forked process and
  // the result comes back as an exit status. ENOSYS for clone3 makes the C library fall back to
  // clone, where only calls with CLONE_THREAD are refused.
  const pid_t tester = fork();
  if (tester == 0) {
    // In this process no thread can be made; fork still works.
    if (!DenySyscalls({{__NR_clone3, ENOSYS}, {__NR_clone, EAGAIN, CLONE_THREAD}})) _exit(90);
    const std::string before = OpenDescriptors();
    auto sink = std::make_shared<RecordingSink>();
    LaunchParameters p = Peer({"big", "1048576", "wait"});  // fills the pipe, then waits to be killed
    p.StdOutput = {RedirectPipe, {}, sink};
    // Stays 1 if Run returns without throwing. The checks further down overwrite it, so the last
    // problem found is the one reported.
    int code = 1;
    try {
      ChildProcess::Run(p);
    } catch (const Common::Error& e) {
      code = e.GetCode() == 0x25D0004 ? 0 : 2;
    }
    if (OpenDescriptors() != before) code = 3;
    // With WNOHANG, waitpid gives -1 when there are no children, 0 when one is still running and a
    // process id when one has ended unreaped, so anything but -1 means that Run left a child
    // behind.
    if (waitpid(-1, nullptr, WNOHANG) != -1) code = 4;
    // _exit leaves without running the exit handlers and buffer flushes copied from the parent
    // test process.
    _exit(code);
  }
  ASSERT_GT(tester, 0);
  int status = 0;
  ASSERT_EQ(waitpid(tester, &status, 0), tester);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 90) << "no seccomp filter here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 no error, 2 another error, 3 descriptors left, 4 a child left";
}

// An empty handler is needed rather than SIG_IGN, because an ignored signal does not interrupt a
// blocked call.
void Ignore(int) {}

TEST_F(ChildProcessTest, InterruptingSignalsDoNotEndTheWaits) {
  // A handler without SA_RESTART makes every blocked call of this thread fail
  // with EINTR while the timer runs.
  struct sigaction quiet {
  }, old{};
  quiet.sa_handler = &Ignore;
  sigemptyset(&quiet.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &quiet, &old), 0);
  // The first signal and the repeats come 300 microseconds apart, so the 30 ms sleep of the child
  // spans about 100 of them.
  const itimerval often{{0, 300}, {0, 300}}, off{};
  setitimer(ITIMER_REAL, &often, nullptr);
  for (int round = 0; round < 5; ++round) {
    // The child itself is not disturbed, as fork does not pass on interval timers.
    EXPECT_EQ(RunAndWait(Peer({"sleep", "30", "exit", "7"})), 7) << "round " << round;
    // A launch that fails is tried under the same signals, so that an interrupted call inside Run
    // is not reported in place of the real execvp error.
    LaunchParameters missing;
    missing.Arguments = {U("/no/such/program")};
    try {
      ChildProcess::Run(missing);
      ADD_FAILURE() << "started";
    } catch (const Common::Error& e) {
      EXPECT_EQ(e.GetCode(), 0x25D0002u) << "round " << round;
      EXPECT_STREQ(e.GetAnsi("libcCall"), "execvp");
    }
  }
  // The timer must stop before the old action returns: under the default action a late SIGALRM
  // would end the test process.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
}

TEST_F(ChildProcessTest, KillThenWaitAndWaitTwice) {
  auto child = ChildProcess::Run(Peer({"wait"}));
  EXPECT_GT(child->GetPid(), 0);
  child->Kill();
  // -1 stands for a child ended by a signal, as it has no exit code. After that the process id is
  // given up, and a second Wait must return the same result instead of waiting again.
  EXPECT_EQ(child->Wait(), -1);
  EXPECT_EQ(child->GetPid(), -1);
  EXPECT_EQ(child->Wait(), -1);
  child->Kill();  // no child: nothing happens
}

TEST_F(ChildProcessTest, FailingSinkDoesNotHangTheChild) {
  auto sink = std::make_shared<RecordingSink>(0);  // fails on the first piece
  // 4 MiB is far more than a pipe holds by default, so the child reaches "touch" only if its
  // output is still being read after the sink has failed.
  LaunchParameters p = Peer({"big", "4194304", "touch", Path("done")});
  p.StdOutput = {RedirectPipe, {}, sink};
  EXPECT_EQ(RunAndWait(p), 0) << "the rest is read and dropped";
  EXPECT_EQ(access(Path("done").c_str(), F_OK), 0);
  // After the first error the sink gets no more pieces and no flush, although reading goes on.
  EXPECT_EQ(sink->Writes(), 1);
  EXPECT_EQ(sink->Flushes(), 0);
  EXPECT_FALSE(sink->HoldsFailure()) << "the reader took the error out";

  // Here the writes succeed and only the flush fails; that error must neither change the exit code
  // nor stay in the sink.
  auto noFlush = std::make_shared<RecordingSink>(-1, FILE_ERROR_NOT_SUPPORTED);
  LaunchParameters q = Peer({"out", "x"});
  q.StdOutput = {RedirectPipe, {}, noFlush};
  EXPECT_EQ(RunAndWait(q), 0);
  EXPECT_EQ(noFlush->Flushes(), 1);
  EXPECT_FALSE(noFlush->HoldsFailure());
}

TEST_F(ChildProcessTest, ClosedOutputEndsReaderButWaitWaitsForTheChild) {
  auto sink = std::make_shared<RecordingSink>();
  // The output ends about 200 ms before the child does. If Wait returned when the reader finished,
  // the file "done" would not exist yet and the code 6 would not be known.
  LaunchParameters p = Peer({"out", "early", "closeout", "sleep", "200", "touch", Path("done"), "exit", "6"});
  p.StdOutput = {RedirectPipe, {}, sink};
  auto child = ChildProcess::Run(p);
  EXPECT_EQ(child->Wait(), 6);
  EXPECT_EQ(access(Path("done").c_str(), F_OK), 0);
  EXPECT_EQ(sink->Data(), "early");
  EXPECT_EQ(sink->Flushes(), 1);
}

TEST_F(ChildProcessTest, WriteIntoClosedInputGivesPipeClosedAndInstallerLives) {
  LaunchParameters p = Peer({"exit", "0"});
  p.StdInput.Mode = RedirectPipe;
  auto child = ChildProcess::Run(p);
  std::unique_ptr<o_file> input = child->TakeInput();
  // Waiting first makes sure that the child, and with it the reading end of the pipe, is gone
  // before the write. It can finish while `input` is still open because "exit" reads nothing.
  ASSERT_EQ(child->Wait(), 0);
  // Starts at a value that no result here can have, so the 0 below proves that Write set it.
  std::uint64_t written = 99;
  input->Write("data", 4, written);  // SIGPIPE would end this process
  EXPECT_EQ(written, 0u);
  ASSERT_EQ(input->PendingError().GetCode(), 0x40027u);
  EXPECT_EQ(Narrow(input->PendingError().GetText()), "The reading end of a pipe is closed.");
  const Common::Error first = input->PendingError();
  input->Write("data", 4, written);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(input->PendingError().GetInfo(), first.GetInfo()) << "a second write leaves the error as it was";
  // A SIGPIPE raised while blocked would stay pending and strike once it is unblocked, so
  // surviving the write is not enough: none may be left waiting.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

}  // namespace

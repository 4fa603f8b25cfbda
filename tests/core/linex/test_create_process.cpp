/*
 * Runs shell commands through RunProcess, its waiting and capturing variants and POpen, and checks
 * the exit code, output, environment, descriptors and signal mask that result. Much of this is
 * observed by the child itself: the command prints its variables or its entries in /proc, and the
 * test compares the text. After a bare RunProcess the caller owns the pipe ends and must reap the
 * child with WaitProcess; the capturing calls and PClose return the exit code themselves. HOME,
 * the open-file limit and the signal mask are put back after use, because later tests may share
 * the process.
 */
#include "core/linex/create_process.h"
#include "core/linex/linux_misc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The result is the exit code, or -1 where there is none to report.
struct ExitCase {
  const char* command;
  int result;
};

class RunProcessExitTable : public ::testing::TestWithParam<ExitCase> {};

TEST_P(RunProcessExitTable, ReturnsTheExitCode) {
  EXPECT_EQ(RunProcessAndWait(GetParam().command, false, nullptr), GetParam().result);
}

// An exit status keeps only its low eight bits, so "exit 256" gives 256 - 256 = 0 while 255
// survives. The shell itself reports 127 for a command it cannot find. A shell killed by a signal
// has no exit code and gives -1, not 128 plus the signal.
INSTANTIATE_TEST_SUITE_P(Codes, RunProcessExitTable,
                         ::testing::Values(ExitCase{"true", 0}, ExitCase{"exit 3", 3}, ExitCase{"exit 255", 255},
                                           ExitCase{"exit 256", 0}, ExitCase{"no-such-command-here", 127},
                                           ExitCase{"kill -KILL $$", -1}, ExitCase{"kill -TERM $$", -1},
                                           ExitCase{"", -1}));

// A failed RunProcess returns -1, which may be handed on unchecked. To waitpid the same number
// means any child, so it must not reap somebody else's.
TEST(RunProcess, WaitForNoChildFails) { EXPECT_EQ(WaitProcess(-1), -1); }

// 20,000 lines of 6 bytes make 120,000, cut to 100,000 on both sides. That is more than a pipe
// holds by default on Linux (64 KiB), so the output must be read while the child runs. The old
// contents must be replaced, not appended to.
TEST(RunProcess, CapturesLargeOutputIntact) {
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    char line[8];
    std::snprintf(line, sizeof line, "%05d\n", i);
    expected += line;
  }
  expected.resize(100000);
  std::string output = "old";
  EXPECT_EQ(RunProcessCaptureOutput(output, "seq -w 0 19999 | head -c 100000", false, nullptr), 0);
  EXPECT_EQ(output, expected);
}

// Old contents must go even when nothing ran, or a caller could take them for the command's
// output.
TEST(RunProcess, NotStartedLeavesOutputEmpty) {
  std::string output = "old";
  EXPECT_EQ(RunProcessCaptureOutput(output, "", false, nullptr), -1);
  EXPECT_TRUE(output.empty());
}

// At end of file read returns 1 and cat finishes at once; with an inherited terminal both would
// wait for input. The word sent to standard error must not appear in the captured text.
TEST(RunProcess, StandardInputIsAtEndOfFile) {
  EXPECT_EQ(RunProcessAndWait("read -r line; exit $?", false, nullptr), 1);
  std::string output;
  EXPECT_EQ(RunProcessCaptureOutput(output, "cat; echo done; echo hidden >&2", false, nullptr), 0);
  EXPECT_EQ(output, "done\n");
}

// An entry NAME=value sets a variable and a bare NAME removes it. The list has no final null here;
// the test adds it.
struct EnvironmentCase {
  const char* name;
  bool cleanLoader;
  std::vector<const char*> entries;
  const char* command;
  const char* output;
};

// Found by GoogleTest when it prints the parameter; otherwise it would dump the bytes of the
// struct.
void PrintTo(const EnvironmentCase& c, std::ostream* os) { *os << c.name; }

class RunProcessEnvironmentTable : public ::testing::TestWithParam<EnvironmentCase> {
 protected:
  // These are set in the test process itself, because the child's environment starts from the
  // caller's.
  void SetUp() override {
    if (const char* home = getenv("HOME")) m_home = home;
    setenv("LD_LIBRARY_PATH", "/nonexistent-lib-dir", 1);
    setenv("LD_PRELOAD", "", 1);
    setenv("HOME", "/root-home", 1);
    setenv("ZORVANI_ERROR_REPORT_FILE", "/tmp/report", 1);
  }
  void TearDown() override {
    unsetenv("LD_LIBRARY_PATH");
    unsetenv("LD_PRELOAD");
    unsetenv("ZORVANI_ERROR_REPORT_FILE");
    setenv("HOME", m_home.c_str(), 1);
  }

 private:
  // Keeps this value when HOME was not set, and TearDown then sets HOME to "/".
  std::string m_home = "/";
};

TEST_P(RunProcessEnvironmentTable, BuildsTheChildsEnvironment) {
  const EnvironmentCase& c = GetParam();
  // The parameter is const, so the closing null pointer goes into a copy.
  std::vector<const char*> entries = c.entries;
  entries.push_back(nullptr);
  std::string output;
  EXPECT_EQ(RunProcessCaptureOutput(output, c.command, c.cleanLoader, entries.data()), 0);
  EXPECT_EQ(output, c.output);
}

// The form ${NAME-unset} prints "unset" only for a missing variable; one that is set but empty
// prints as nothing.
#define LOADER "echo \"${LD_LIBRARY_PATH-unset} ${LD_PRELOAD-unset}\""
// The loader_set_again case shows that entries apply after the loader variables are removed and
// that the later of two entries for one name wins. An inherited report file is dropped, but one
// named by the caller stays. The name ends at the first equals sign, so DORNICK_NEW gets "a=b". In
// the last case grep prints 0 but exits with 1, hence the "|| true" that keeps the exit code at 0.
INSTANTIATE_TEST_SUITE_P(
    Entries, RunProcessEnvironmentTable,
    ::testing::Values(
        EnvironmentCase{"loader_kept", false, {}, LOADER, "/nonexistent-lib-dir \n"},
        EnvironmentCase{"loader_removed", true, {}, LOADER, "unset unset\n"},
        EnvironmentCase{"loader_set_again", true, {"LD_PRELOAD=/x.so", "LD_PRELOAD="}, LOADER, "unset \n"},
        EnvironmentCase{"report_file_removed", false, {}, "echo ${ZORVANI_ERROR_REPORT_FILE-unset}", "unset\n"},
        EnvironmentCase{"report_file_set_by_caller",
                        false,
                        {"ZORVANI_ERROR_REPORT_FILE=/x"},
                        "echo ${ZORVANI_ERROR_REPORT_FILE-unset}",
                        "/x\n"},
        EnvironmentCase{"bare_name_removes", false, {"HOME"}, "echo ${HOME-unset}", "unset\n"},
        EnvironmentCase{"value_replaces", false, {"HOME=/tmp"}, "echo $HOME", "/tmp\n"},
        EnvironmentCase{"new_value_added", false, {"DORNICK_NEW=a=b"}, "echo $DORNICK_NEW", "a=b\n"},
        EnvironmentCase{"empty_name_ignored", false, {"=x"}, "env | grep -c '^=' || true", "0\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RunProcess, OtherDescriptorsAreClosedInTheChild) {
  const int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  // A copy made by dup2 has no close-on-exec flag, so the child would inherit 7 unless RunProcess
  // closes it.
  ASSERT_EQ(dup2(fd, 7), 7);
  std::string output;
  EXPECT_EQ(RunProcessCaptureOutput(output, "[ -e /proc/$$/fd/7 ] && echo open || echo closed", false, nullptr), 0);
  EXPECT_EQ(output, "closed\n");
  close(7);
  close(fd);
}

// Only the pipes and 0 to 2 survive: a pipe on 5 stays between closed
// neighbours, and a descriptor above a lowered open-file limit (which a
// loop up to that limit would miss) is closed too.
TEST(RunProcess, ChildKeepsOnlyItsPipesAndStandardDescriptors) {
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  // Descriptor 1000 can be created only under a limit of at least 1001.
  if (old.rlim_cur < 1001) GTEST_SKIP() << "open-file limit below 1001";
  const int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  for (int n : {4, 6, 1000}) ASSERT_EQ(dup2(fd, n), n);
  rlimit low = old;
  // Only the soft limit drops, so it can be raised again without privileges. Descriptor 1000 stays
  // open although it now lies above the limit.
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // Every descriptor the installer holds is listed; the child's own copy of
  // the null device may take any free number, so free numbers are not.
  const std::string command = "read -r line <&5; echo \"$line\"; for n in " + std::to_string(fd) +
                              " 4 5 6 1000; do [ -e /proc/$$/fd/$n ] && echo $n; done; "
                              "readlink /proc/$$/fd/0 /proc/$$/fd/2";
  // On entry each variable holds the number the child is to see; on return it holds the caller's
  // end of that pipe.
  int input = 5;
  int output = 1;
  const int pid = RunProcess(command.c_str(), false, &input, &output, nullptr);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  for (int n : {4, 6, 1000}) close(n);
  close(fd);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(write(input, "hello\n", 6), 6);
  close(input);
  std::string text;
  char buffer[256];
  // Ends once the child has exited and no write end is left. One read could return only part of
  // the text, since the command writes in several steps.
  for (ssize_t n; (n = read(output, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(output);
  EXPECT_EQ(WaitProcess(pid), 0);
  // The echoed line comes first, then 5 as the only listed descriptor still open, then the targets
  // of 0 and 2.
  EXPECT_EQ(text, "hello\n5\n/dev/null\n/dev/null\n");
}

TEST(RunProcess, CaptureAndPOpenChildrenHaveStandardErrorOnTheNullDevice) {
  const char* command = "readlink /proc/$$/fd/0 /proc/$$/fd/2";
  std::string output;
  EXPECT_EQ(RunProcessCaptureOutput(output, command, false, nullptr), 0);
  EXPECT_EQ(output, "/dev/null\n/dev/null\n");
  FILE* stream = POpen(command, "r", nullptr);
  ASSERT_NE(stream, nullptr);
  std::string text;
  for (int c; (c = fgetc(stream)) != EOF;) text.push_back(static_cast<char>(c));
  EXPECT_EQ(PClose(stream), 0);
  EXPECT_EQ(text, "/dev/null\n/dev/null\n");
}

// A signal handler installed without SA_RESTART interrupts read and
// waitpid every few milliseconds; the run functions must not take that for
// end of output or a failed wait.
TEST(RunProcess, ReadsAndWaitsSurviveInterruptingSignals) {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  // Without SA_RESTART a handled signal makes a blocking read or waitpid fail with EINTR. An empty
  // handler is enough for that; an ignored signal would interrupt nothing.
  action.sa_flags = 0;
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &old), 0);
  // 5000 microseconds, so a sleep of 0.2 s meets about 40 signals. A child does not inherit the
  // timer.
  itimerval every{{0, 5000}, {0, 5000}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);

  std::string output;
  const int captured = RunProcessCaptureOutput(output, "sleep 0.2; echo done; sleep 0.1; exit 3", false, nullptr);
  const int waited = RunProcessAndWait("sleep 0.2; exit 4", false, nullptr);
  FILE* stream = POpen("sleep 0.2; exit 5", "r", nullptr);
  // Here -2 means that POpen failed, as distinct from the -1 that PClose can return.
  const int closed = stream ? PClose(stream) : -2;

  // The timer stops before the old action returns, since the default action of SIGALRM would end
  // the test process.
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_EQ(captured, 3);
  EXPECT_EQ(output, "done\n");
  EXPECT_EQ(waited, 4);
  EXPECT_EQ(closed, 5);
}

// Signals are blocked while a child starts: the installer gets its own mask
// back, and the child starts with none blocked, whatever the installer's.
TEST(RunProcess, SignalMasksAfterStartAreTheInstallersAndNone) {
  sigset_t blocked, before, after;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
  std::string output;
  const int result = RunProcessCaptureOutput(output, "grep ^SigBlk: /proc/self/status", false, nullptr);
  // A null new set only reads the mask. It has to be read before the next line restores the old
  // one, or the check would compare that with itself.
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(output, "SigBlk:\t0000000000000000\n");
  // A signal may be blocked now only if it was before or is SIGUSR1, which the test blocked
  // itself.
  for (int number = 1; number < SIGRTMIN; ++number)
    EXPECT_EQ(sigismember(&after, number) == 1, number == SIGUSR1 || sigismember(&before, number) == 1) << number;
}

TEST(RunProcess, PipesBothWays) {
  int input = 0;
  int output = 1;
  const int pid = RunProcess("tr a-z A-Z", false, &input, &output, nullptr);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(write(input, "abc", 3), 3);
  // Until its input ends, tr may hold back its output, so reading before this close could block
  // for good.
  close(input);
  char buffer[16] = {};
  EXPECT_EQ(read(output, buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "ABC");
  close(output);
  EXPECT_EQ(WaitProcess(pid), 0);
}

// After a refusal both variables keep their values, so there are no pipe ends for the caller to
// close.
TEST(RunProcess, SameDescriptorForInputAndOutputStartsNothing) {
  int input = 1;
  int output = 1;
  EXPECT_EQ(RunProcess("true", false, &input, &output, nullptr), -1);
  EXPECT_EQ(input, 1);
  EXPECT_EQ(output, 1);
}

// An installer started with its standard descriptors closed gets pipe ends
// among 0 to 2; the child must still be wired correctly.
TEST(RunProcess, WorksWithStandardDescriptorsClosed) {
  // A forked helper gives up its standard descriptors so that the test runner keeps its own. The
  // exit codes 10 to 13 tell which step failed.
  const pid_t helper = fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    close(0);
    close(1);
    close(2);
    int input = 0;
    int output = 1;
    // The echo comes last and so decides the exit code: without a usable standard error it would
    // fail, and the helper would exit with 13.
    const int pid = RunProcess("tr a-z A-Z; echo err >&2", false, &input, &output, nullptr);
    if (pid < 0) _exit(10);
    if (write(input, "abc", 3) != 3) _exit(11);
    close(input);
    char buffer[16] = {};
    const ssize_t n = read(output, buffer, sizeof buffer);
    if (n != 3 || std::string(buffer) != "ABC") _exit(12);
    _exit(WaitProcess(pid) == 0 ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(waitpid(helper, &status, 0), helper);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(POpen, ReadsOutputAndPCloseReturnsTheExitCode) {
  FILE* stream = POpen("printf 'one\\ntwo\\n'; exit 4", "r", nullptr);
  ASSERT_NE(stream, nullptr);
  std::string text;
  for (int c; (c = fgetc(stream)) != EOF;) text.push_back(static_cast<char>(c));
  EXPECT_EQ(text, "one\ntwo\n");
  EXPECT_EQ(PClose(stream), 4);
}

// Left alone, yes never ends. PClose has to close the reading end before it waits, so that the
// next write raises SIGPIPE. The result is -1 if the signal ends the waited-for process itself, or
// 128 + 13 = 141 if a shell reports it.
TEST(POpen, ChildStillWritingDoesNotHangPClose) {
  FILE* stream = POpen("yes", nullptr, nullptr);
  ASSERT_NE(stream, nullptr);
  const int result = PClose(stream);  // yes dies of SIGPIPE (or its shell reports it)
  EXPECT_TRUE(result == -1 || result == 128 + SIGPIPE) << result;
}

// A refused stream still belongs to the caller, who closes it with fclose.
TEST(POpen, PCloseRefusesForeignStreams) {
  FILE* stream = fopen("/dev/null", "r");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(PClose(stream), -1);
  EXPECT_EQ(fgetc(stream), EOF);  // still open
  fclose(stream);
}

// The value with "exit 9" would change the exit code if it broke out of its quotes, and the one
// with a substitution would print the result instead of its text.
TEST(ShellQuote, ValuesReachTheCommandUnchanged) {
  const std::vector<std::string> values = {
      "", "plain", "it's", "a b  c", "$(echo x)`echo y`", "'; exit 9; '", "\\\"*?", "line\nbreak", "''''"};
  for (const auto& value : values) {
    std::string output;
    EXPECT_EQ(RunProcessCaptureOutput(output, ("printf %s " + ShellQuote(value)).c_str(), false, nullptr), 0);
    EXPECT_EQ(output, value);
  }
  // Nothing can be escaped inside single quotes, so the quoting ends, an escaped quote follows,
  // and the quoting starts again.
  EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
}

}  // namespace

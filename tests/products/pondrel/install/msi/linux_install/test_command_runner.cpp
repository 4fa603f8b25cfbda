// The seams through which the package and flow code runs commands and asks
// the system, and the operations built on them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <string>

#include "products/pondrel/install/msi/linux_install/command_runner.h"
#include "products/pondrel/install/msi/linux_install/distribution.h"
#include "products/pondrel/install/msi/linux_install/system_probes.h"
#include "tests/products/pondrel/install/msi/linux_install/fake_system_probe.h"
#include "tests/products/pondrel/install/msi/linux_install/log_capture.h"
#include "tests/products/pondrel/install/msi/linux_install/recording_command_runner.h"

TEST(ReadCommandOutput, ReturnsTheWholeOutputAndLogsIt) {
  LogCapture log(kLogVerbose);
  // Longer than one read, line ends kept.
  std::string output = ReadCommandOutput("head -c 10000 /dev/zero | tr '\\0' x; echo; echo two");
  // The 10000 letters get their line end from the bare echo, and the last line keeps its own, so
  // nothing is trimmed.
  EXPECT_EQ(output, std::string(10000, 'x') + "\ntwo\n");
  EXPECT_NE(log.Text().find("POpen(head -c 10000"), std::string::npos);
  EXPECT_NE(log.Text().find(") -> (xxxx"), std::string::npos);
}

TEST(ReadCommandOutput, IgnoresTheExitStatus) { EXPECT_EQ(ReadCommandOutput("echo out; exit 3"), "out\n"); }

// A parent may start the installer with SIGCHLD ignored: the shell's status
// still comes back (the wait must not miss the shell's end).
TEST(SystemCommand, GivesTheShellsStatusWithChildSignalsIgnored) {
  // The signal setting belongs to the whole process, so it is changed in a child and the other
  // tests keep theirs.
  const pid_t child = fork();
  if (child == 0) {
    // With SIGCHLD ignored the kernel reaps children by itself and a wait fails with ECHILD, so
    // the status would be lost unless System changes the setting while it waits.
    std::signal(SIGCHLD, SIG_IGN);
    const int status = Commands().System("exit 3");
    // signal returns the previous handler, which shows whether System put the caller's setting
    // back.
    const bool stillIgnored = std::signal(SIGCHLD, SIG_IGN) == SIG_IGN;
    // _exit leaves without running the test program's exit handlers in the child. The code 100
    // marks a lost status or setting and cannot be confused with the expected 3.
    _exit(stillIgnored && WIFEXITED(status) ? WEXITSTATUS(status) : 100);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(RecordingCommandRunner, AnswersFromItsTableAndKeepsEveryCommandInOrder) {
  RecordingCommandRunner runner;
  runner.Answer("rpm -q sed", "sed-4.8\n", 0);
  runner.AnswerPrefix("rpm -qp ", "name");
  // Answers to one command are used up in order and the last one repeats: the runs of "flaky" give
  // 1, then 0 for the three that follow.
  runner.Answer("flaky", "first", 1);
  runner.Answer("flaky", "then", 0);
  EXPECT_EQ(ReadCommandOutput("rpm -q sed"), "sed-4.8\n");
  EXPECT_EQ(ReadCommandOutput("rpm -qp 'a.rpm'"), "name");
  // A command without an answer gives empty output and does not fail, so a mistyped command shows
  // up in the recorded list, not here.
  EXPECT_EQ(ReadCommandOutput("unknown"), "");
  std::string out;
  EXPECT_EQ(Commands().RunProcessCaptureOutput(out, "flaky", true, nullptr), 1);
  EXPECT_EQ(out, "first");
  EXPECT_EQ(Commands().RunProcessCaptureOutput(out, "flaky", true, nullptr), 0);
  EXPECT_EQ(Commands().RunProcessCaptureOutput(out, "flaky", true, nullptr), 0);
  EXPECT_EQ(out, "then");
  const char* environment[] = {"RPM_DBPATH=/x", nullptr};
  EXPECT_EQ(Commands().RunProcessAndWait("flaky", false, environment), 0);
  EXPECT_EQ(RunShellCommand("rpm -q sed"), 0);
  // Three reads, three captures, one plain run and one shell command make eight records. The run
  // with an environment is therefore at index 6 and the shell command at 7.
  ASSERT_EQ(runner.commands.size(), 8u);
  EXPECT_EQ(runner.commands[6].environment, std::vector<std::string>{"RPM_DBPATH=/x"});
  EXPECT_EQ(runner.commands[7].kind, "system");
  EXPECT_EQ(runner.Texts()[1], "rpm -qp 'a.rpm'");
}

TEST(RecordingCommandRunner, SpawnedChildrenGiveTheirOutputOnADescriptor) {
  RecordingCommandRunner runner;
  runner.Answer("build", "line 1\nline 2\n", 2);
  int output = -1;
  int pid = Commands().RunProcess("build", true, nullptr, &output, nullptr);
  ASSERT_GE(output, 0);
  char buffer[64];
  // One read suffices for the 14 bytes. The length is guarded below because a failed read gives
  // -1, which would turn into a huge string size.
  ssize_t got = read(output, buffer, sizeof buffer);
  close(output);
  EXPECT_EQ(std::string(buffer, got > 0 ? got : 0), "line 1\nline 2\n");
  EXPECT_EQ(Commands().WaitProcess(pid), 2);
  // The first wait collects the child, so a second one for the same number finds nothing and gives
  // -1.
  EXPECT_EQ(Commands().WaitProcess(pid), -1);
}

TEST(RecordingCommandRunner, SystemGivesARawWaitStatus) {
  RecordingCommandRunner runner;
  runner.Answer("false", "", 1);
  // A raw wait status holds the exit code in its second byte: 1 becomes 1 * 256. The process calls
  // of the same runner give the plain code.
  EXPECT_EQ(RunShellCommand("false"), 256);
}

TEST(SystemProbe, KernelReleaseComesFromTheProbe) {
  {
    FakeSystemProbe probe;
    probe.release = "2.4.21-4.EL";
    EXPECT_EQ(GetKernelRelease(), "2.4.21-4.EL");
    // An empty release is passed on as it is, with no fallback to the real system.
    probe.release.clear();
    EXPECT_EQ(GetKernelRelease(), "");
  }
  // The fake probe ended with the block above, so this answer comes from the running system.
  EXPECT_FALSE(GetKernelRelease().empty());
}

#include "core/linex/create_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct ExitCase {
  const char* command;
  int result;
};

class RunProcessExitTable : public ::testing::TestWithParam<ExitCase> {};

TEST_P(RunProcessExitTable, ReturnsTheExitCode) {
  EXPECT_EQ(RunProcessAndWait(GetParam().command, false, nullptr), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Codes, RunProcessExitTable,
                         ::testing::Values(ExitCase{"true", 0}, ExitCase{"exit 3", 3}, ExitCase{"exit 255", 255},
                                           ExitCase{"exit 256", 0}, ExitCase{"no-such-command-here", 127},
                                           ExitCase{"kill -KILL $$", -1}, ExitCase{"kill -TERM $$", -1},
                                           ExitCase{"", -1}));

TEST(RunProcess, WaitForNoChildFails) { EXPECT_EQ(WaitProcess(-1), -1); }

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

TEST(RunProcess, NotStartedLeavesOutputEmpty) {
  std::string output = "old";
  EXPECT_EQ(RunProcessCaptureOutput(output, "", false, nullptr), -1);
  EXPECT_TRUE(output.empty());
}

TEST(RunProcess, StandardInputIsAtEndOfFile) {
  EXPECT_EQ(RunProcessAndWait("read -r line; exit $?", false, nullptr), 1);
  std::string output;
  EXPECT_EQ(RunProcessCaptureOutput(output, "cat; echo done; echo hidden >&2", false, nullptr), 0);
  EXPECT_EQ(output, "done\n");
}

struct EnvironmentCase {
  const char* name;
  bool cleanLoader;
  std::vector<const char*> entries;
  const char* command;
  const char* output;
};

class RunProcessEnvironmentTable : public ::testing::TestWithParam<EnvironmentCase> {
 protected:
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
  std::string m_home = "/";
};

TEST_P(RunProcessEnvironmentTable, BuildsTheChildsEnvironment) {
  const EnvironmentCase& c = GetParam();
  std::vector<const char*> entries = c.entries;
  entries.push_back(nullptr);
  std::string output;
  EXPECT_EQ(RunProcessCaptureOutput(output, c.command, c.cleanLoader, entries.data()), 0);
  EXPECT_EQ(output, c.output);
}

#define LOADER "echo \"${LD_LIBRARY_PATH-unset} ${LD_PRELOAD-unset}\""
INSTANTIATE_TEST_SUITE_P(
    Entries, RunProcessEnvironmentTable,
    ::testing::Values(
        EnvironmentCase{"loader_kept", false, {}, LOADER, "/nonexistent-lib-dir \n"},
        EnvironmentCase{"loader_removed", true, {}, LOADER, "unset unset\n"},
        EnvironmentCase{"loader_set_again", true, {"LD_PRELOAD=/x.so", "LD_PRELOAD="}, LOADER, "unset \n"},
        EnvironmentCase{"report_file_removed", false, {}, "echo ${ZORVANI_ERROR_REPORT_FILE-unset}", "unset\n"},
        EnvironmentCase{"report_file_set_by_caller", false, {"ZORVANI_ERROR_REPORT_FILE=/x"},
                        "echo ${ZORVANI_ERROR_REPORT_FILE-unset}", "/x\n"},
        EnvironmentCase{"bare_name_removes", false, {"HOME"}, "echo ${HOME-unset}", "unset\n"},
        EnvironmentCase{"value_replaces", false, {"HOME=/tmp"}, "echo $HOME", "/tmp\n"},
        EnvironmentCase{"new_value_added", false, {"DORNICK_NEW=a=b"}, "echo $DORNICK_NEW", "a=b\n"},
        EnvironmentCase{"empty_name_ignored", false, {"=x"}, "env | grep -c '^=' || true", "0\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RunProcess, OtherDescriptorsAreClosedInTheChild) {
  const int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, 7), 7);
  std::string output;
  EXPECT_EQ(RunProcessCaptureOutput(output, "[ -e /proc/$$/fd/7 ] && echo open || echo closed", false, nullptr), 0);
  EXPECT_EQ(output, "closed\n");
  close(7);
  close(fd);
}

TEST(RunProcess, PipesBothWays) {
  int input = 0;
  int output = 1;
  const int pid = RunProcess("tr a-z A-Z", false, &input, &output, nullptr);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(write(input, "abc", 3), 3);
  close(input);
  char buffer[16] = {};
  EXPECT_EQ(read(output, buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "ABC");
  close(output);
  EXPECT_EQ(WaitProcess(pid), 0);
}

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
  const pid_t helper = fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    close(0);
    close(1);
    close(2);
    int input = 0;
    int output = 1;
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

TEST(POpen, ChildStillWritingDoesNotHangPClose) {
  FILE* stream = POpen("yes", nullptr, nullptr);
  ASSERT_NE(stream, nullptr);
  const int result = PClose(stream);  // yes dies of SIGPIPE (or its shell reports it)
  EXPECT_TRUE(result == -1 || result == 128 + SIGPIPE) << result;
}

TEST(POpen, PCloseRefusesForeignStreams) {
  FILE* stream = fopen("/dev/null", "r");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(PClose(stream), -1);
  EXPECT_EQ(fgetc(stream), EOF);  // still open
  fclose(stream);
}

TEST(ShellQuote, ValuesReachTheCommandUnchanged) {
  const std::vector<std::string> values = {"", "plain", "it's", "a b  c", "$(echo x)`echo y`", "'; exit 9; '",
                                           "\\\"*?", "line\nbreak", "''''"};
  for (const auto& value : values) {
    std::string output;
    EXPECT_EQ(RunProcessCaptureOutput(output, ("printf %s " + ShellQuote(value)).c_str(), false, nullptr), 0);
    EXPECT_EQ(output, value);
  }
  EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
}

}  // namespace

#include "core/linex/child_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "core/linex/create_process.h"
#include "core/linex/linux_misc.h"
#include "tests/core/common/temp_base.h"

namespace {

// A private file where a command leaves the pid of what it starts in the
// background; the test ends that process itself.
class BackgroundHolder {
 public:
  BackgroundHolder() {
    std::string name = TempBase() + "/child-output-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd >= 0) close(fd);
    path_ = name;
  }
  ~BackgroundHolder() {
    std::ifstream file(path_);
    long pid = 0;
    while (file >> pid)
      if (pid > 1) kill(static_cast<pid_t>(pid), SIGKILL);
    unlink(path_.c_str());
  }
  // Starts a sleeper that keeps the command's standard output open.
  std::string Start() const { return "sleep 600 & echo $! >>" + ShellQuote(path_) + "; "; }

 private:
  std::string path_;
};

struct OutputCase {
  const char* name;
  const char* script;  // after the background sleeper is started
  std::size_t size;    // of the output expected
  const char* head;    // its beginning
  int exitCode;
};

class ChildOutputTable : public ::testing::TestWithParam<OutputCase> {};

const OutputCase kOutputCases[] = {
    {"ShortOutputAndExitCode", "echo early; echo late; exit 3", 11, "early\nlate\n", 3},
    // More than a pipe holds: the child blocks until it is read, then exits.
    {"LargeOutputWrittenLast", "head -c 300000 /dev/zero | tr '\\0' x; exit 0", 300000, "xxxx", 0},
    // Silence while the child runs never ends the reading.
    {"QuietBeforeLastWords", "sleep 1; echo after", 6, "after\n", 0},
};

// What a daemon left behind holds the pipe for 600 s; every reader stops
// with the child and has read all it wrote (the test's time-out catches a
// reader that waits for the daemon).
TEST_P(ChildOutputTable, CaptureStopsWithTheChild) {
  BackgroundHolder holder;
  std::string output;
  const std::string command = holder.Start() + GetParam().script;
  EXPECT_EQ(RunProcessCaptureOutput(output, command.c_str(), false, nullptr), GetParam().exitCode);
  EXPECT_EQ(output.size(), GetParam().size);
  EXPECT_EQ(output.compare(0, std::strlen(GetParam().head), GetParam().head), 0) << output.substr(0, 40);
}

TEST_P(ChildOutputTable, POpenStreamStopsWithTheChild) {
  BackgroundHolder holder;
  FILE* stream = POpen(holder.Start() + GetParam().script, "r", nullptr);
  ASSERT_NE(stream, nullptr);
  const std::string output = ReadPOpenOutput(stream);
  EXPECT_EQ(PClose(stream), GetParam().exitCode);
  EXPECT_EQ(output.size(), GetParam().size);
  EXPECT_EQ(output.compare(0, std::strlen(GetParam().head), GetParam().head), 0) << output.substr(0, 40);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChildOutputTable, ::testing::ValuesIn(kOutputCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The child fills a pipe larger than one read and exits; each piece takes
// the sink longer than the quiet that ends the reading: still all of it
// arrives, and the child is left for its caller to reap.
TEST(ChildOutputReader, EverythingInThePipeAtExitIsReadWhateverTheSinkTakes) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_GE(fcntl(ends[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
  const std::string text(600000, 'x');
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ends[0]);
    _exit(write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 7 : 1);
  }
  close(ends[1]);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  std::size_t got = 0;
  ChildOutputReader reader(pid, {ends[0]});
  while (reader.Read(1000, [&got](std::size_t, std::string_view data) {
    got += data.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  })) {
  }
  close(ends[0]);
  EXPECT_EQ(got, text.size());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
}

TEST(ChildOutputReader, StreamOfNoKnownChildIsReadToItsEnd) {
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  fputs("whole file\n", file);
  rewind(file);
  EXPECT_EQ(ReadPOpenOutput(file), "whole file\n");
  fclose(file);
  // A stream over memory has no descriptor at all.
  char text[] = "in memory\n";
  FILE* memory = fmemopen(text, sizeof text - 1, "r");
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(ReadPOpenOutput(memory), "in memory\n");
  fclose(memory);
}

}  // namespace

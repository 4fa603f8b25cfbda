/*
 * Runs a separate probe program once for each table row, under environment variables set by that
 * row, and checks how the process ended and what it wrote. RunProbe hands back the exit status
 * with the captured standard output and standard error; the assert test also reads back a log file
 * the probe may have written. The assert and close tables share one enumeration of endings, which
 * a switch in each test turns into an expected exit code or signal. The last test compares a
 * probe's complete output instead of using a table.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "probe_runner.h"

namespace {

const char kReport[] = "Assertion failed: x == 1, file probe.cpp, line 42";

// The probe reports through its exit: 0 stands for Returns, 3 for ReturnsFalse, SIGABRT for Aborts
// and SIGTRAP for Traps. Both switches below rely on the same mapping.
enum class Ends { Returns, ReturnsFalse, Aborts, Traps };
enum class Where { Nowhere, Stdout, Stderr, File };

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1.
std::size_t Lines(const std::string& s) {
  std::size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// The process id keeps test processes that run at the same time from sharing a file.
std::string TempPath(const char* name) {
  return std::string(::testing::TempDir()) + "/" + name + "." + std::to_string(getpid());
}

TEST(AssertPolicy, EnvironmentTable) {
  const std::string logFile = TempPath("assert.log");
  struct Case {
    std::vector<std::string> env;
    Where where;
    bool stack;  // stack lines follow the report line
    Ends ends;
  } cases[] = {
      {{}, Where::Stderr, true, Ends::Returns},
      {{"ZORVANI_SAFE_ASSERT=0x21"}, Where::Nowhere, false, Ends::Aborts},
      {{"ZORVANI_SAFE_ASSERT=21"}, Where::Nowhere, false, Ends::Aborts},
      {{"ZORVANI_SAFE_ASSERT=log stack", "ZORVANI_SAFE_ASSERT_LOGFILE=stdout"}, Where::Stdout, true, Ends::Returns},
      {{"ZORVANI_SAFE_ASSERT=log verbose"}, Where::Nowhere, false, Ends::ReturnsFalse},
      {{"ZORVANI_SAFE_ASSERT=0"}, Where::Nowhere, false, Ends::ReturnsFalse},
      {{"ZORVANI_SAFE_ASSERT=0x4"}, Where::Stderr, false, Ends::Returns},
      {{"ZORVANI_SAFE_ASSERT=Log"}, Where::Nowhere, false, Ends::ReturnsFalse},
      {{"ZORVANI_SAFE_ASSERT=log", "ZORVANI_SAFE_ASSERT_LOGFILE=" + logFile}, Where::File, false, Ends::Returns},
      {{"ZORVANI_SAFE_ASSERT=log abort", "ZORVANI_SAFE_ASSERT_LOGFILE=stderr"}, Where::Stderr, false, Ends::Aborts},
      // No debugger is attached: the break bits do nothing.
      {{"ZORVANI_SAFE_ASSERT=break msgbox"}, Where::Nowhere, false, Ends::Returns},
      {{"ZORVANI_SAFE_ASSERT=debug stack"}, Where::Nowhere, false, Ends::Returns},
      // The log file cannot be opened: the output stays on standard error.
      {{"ZORVANI_SAFE_ASSERT=log", "ZORVANI_SAFE_ASSERT_LOGFILE=/nonexistent/dir/x.log"},
       Where::Stderr,
       false,
       Ends::Returns},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const auto& e : c.env) name += e + " ";
    SCOPED_TRACE(name);
    // A log left by an earlier row would be read back as this row's output: the `break msgbox`
    // row, which expects no output at all, runs after the row that writes this file.
    std::remove(logFile.c_str());
    ProbeResult r = RunProbe(CORE_PROBE_PATH, {"assert"}, c.env);
    switch (c.ends) {
      case Ends::Returns: EXPECT_TRUE(r.Exited(0)) << r.status; break;
      case Ends::ReturnsFalse: EXPECT_TRUE(r.Exited(3)) << r.status; break;
      case Ends::Aborts: EXPECT_TRUE(r.Signalled(SIGABRT)) << r.status; break;
      case Ends::Traps: EXPECT_TRUE(r.Signalled(SIGTRAP)) << r.status; break;
    }
    std::string file;
    // The stream tests false when the file does not exist, and `file` then stays empty.
    if (std::ifstream in{logFile}) {
      std::stringstream ss;
      ss << in.rdbuf();
      file = ss.str();
    }
    const std::string& shown = c.where == Where::Stdout ? r.out : c.where == Where::Stderr ? r.err : file;
    // One comparison covers both streams and the log file. The report checks below need text to
    // look at, so they are skipped.
    if (c.where == Where::Nowhere) {
      EXPECT_EQ(r.out + r.err + file, "");
      continue;
    }
    // sizeof counts the terminating null, so the piece taken is one longer than the report and has
    // room for the newline.
    EXPECT_EQ(shown.substr(0, sizeof kReport), std::string(kReport) + "\n");
    if (c.stack) {
      // The report is one line, so more than two lines means at least two lines of stack.
      EXPECT_GT(Lines(shown), 2u) << shown;
      EXPECT_NE(shown.find(" ( "), std::string::npos) << shown;
    } else {
      EXPECT_EQ(Lines(shown), 1u) << shown;
    }
    // The row that logs to a file passes both this condition and the next, so both of its streams
    // must be empty.
    if (c.where != Where::Stdout) {
      EXPECT_EQ(r.out, "");
    }
    if (c.where != Where::Stderr) {
      EXPECT_EQ(r.err, "");
    }
  }
  std::remove(logFile.c_str());
}

TEST(ClosePolicy, EnvironmentTable) {
  struct Case {
    const char* probe;
    const char* env;  // null: unset
    Ends ends;
  } cases[] = {
      {"close-bad", nullptr, Ends::Aborts},
      {"close-bad", "ZORVANI_SAFE_CLOSE=break", Ends::Traps},
      {"close-bad", "ZORVANI_SAFE_CLOSE=abort", Ends::Aborts},
      {"close-bad", "ZORVANI_SAFE_CLOSE=abort,break", Ends::Traps},
      {"close-bad", "ZORVANI_SAFE_CLOSE=off", Ends::Returns},
      {"close-bad", "ZORVANI_SAFE_CLOSE=", Ends::Returns},
      // While a child closes every descriptor, EBADF is expected.
      {"close-all", nullptr, Ends::Returns},
      {"fclose-bad", nullptr, Ends::Aborts},
      {"fclose-bad", "ZORVANI_SAFE_CLOSE=break", Ends::Traps},
      {"fclose-bad", "ZORVANI_SAFE_CLOSE=none", Ends::Returns},
      // A failing flush is the caller's to handle, not a misuse.
      {"fclose-full", nullptr, Ends::Returns},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.probe) + " " + (c.env ? c.env : "(unset)"));
    std::vector<std::string> env;
    // A null pointer must not reach the std::string constructor; the list stays empty instead and
    // the variable is not passed.
    if (c.env) env.push_back(c.env);
    ProbeResult r = RunProbe(CORE_PROBE_PATH, {c.probe}, env);
    switch (c.ends) {
      case Ends::Returns: EXPECT_TRUE(r.Exited(0)) << r.status << r.err; break;
      case Ends::ReturnsFalse: EXPECT_TRUE(r.Exited(3)) << r.status; break;
      case Ends::Aborts: EXPECT_TRUE(r.Signalled(SIGABRT)) << r.status; break;
      case Ends::Traps: EXPECT_TRUE(r.Signalled(SIGTRAP)) << r.status; break;
    }
  }
}

TEST(LogDispatch, NullFormatReportsOneAssertionAndCallsAreSilent) {
  ProbeResult r = RunProbe(CORE_PROBE_PATH, {"log-formatted-null"}, {"ZORVANI_SAFE_ASSERT=log"});
  EXPECT_TRUE(r.Exited(0));
  // Comparing the whole text, not searching in it, is what proves that there is a single report
  // and no other output.
  EXPECT_EQ(r.err, "Assertion failed: format, file ext/include/logging/log, line 251\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace

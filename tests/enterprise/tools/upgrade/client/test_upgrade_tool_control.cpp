// The upgrade tool's runs through the client library against the sample
// agent's stand-in, inside the throw-away root: the command line as the tool
// received it, the outcome of Wait for each way a run ends, interruption and
// the failures to find the tool.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/enterprise/tools/upgrade/client/payload.h"

using namespace E2e;

namespace {

const char kTool[] = "/usr/lib/Zorvani/Morvantide/upgrade_tool";
// Holds "scenario", written before the probe starts, and "record", copied out after it ends.
const char kState[] = "/var/lib/upgrade-tool-stand-in";

struct Outcome {
  RunResult run;                  // the probe's status and output
  std::vector<std::string> argv;  // as the tool received it, the path first
  std::string input;              // "stdin=null" and the like
  bool started = false;
};

// A scenario line whose text the stand-in prints exactly (it expands "%b").
std::string Text(const std::string& step, const std::string& text) {
  // Doubling the backslash keeps a line end and a literal backslash followed by n apart: the first
  // becomes \n, the second \\n. Escaping the line ends also keeps the whole step on one line of
  // the scenario.
  std::string escaped;
  for (char c : text) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '\n')
      escaped += "\\n";
    else if (c == '\r')
      escaped += "\\r";
    else
      escaped += c;
  }
  return step + " " + escaped + "\n";
}

Outcome RunControl(const std::string& scenario, const std::string& args,
                   const std::string& tool = std::string("--tool-path=") + kTool) {
  ScratchDir scratch("upgrade-control");
  // The steps up to the probe are chained with &&, so it never runs on a half-made setup. The
  // semicolon before cp lets the record be fetched even when the probe fails.
  const std::string script = "install -D -m755 " + ShellQuote(std::string(STAND_IN_DIR) + kTool) + " " + kTool +
                             " && mkdir -p " + kState + " && printf '%s' " + ShellQuote(scenario) + " > " + kState +
                             "/scenario && " + ShellQuote(UPGRADE_CONTROL_PROBE) + " " + tool + " " + args + "; cp " +
                             kState + "/record " + ShellQuote(scratch / "record") + " 2>/dev/null; true";
  Outcome outcome;
  ThrowawayOptions options;
  // The script's cp writes the record into the scratch folder from inside the root, and this
  // process reads it there afterwards.
  options.binds = {scratch.Path()};
  outcome.run = ShellInThrowawayRoot(script, options);
  // Without a record the tool did not run: started stays false and argv empty, while run still
  // holds the output.
  if (!Exists(scratch / "record")) return outcome;
  const std::string record = ReadFile(scratch / "record");
  std::vector<std::string> fields;
  // The loop counts on a NUL after each field, the last included: stepping past it brings at to
  // record.size() and ends the loop.
  for (std::size_t at = 0; at < record.size();) {
    const std::size_t end = record.find('\0', at);
    fields.push_back(record.substr(at, end - at));
    at = end + 1;
  }
  // Field 1 is the input and field 2 the tool's path, so a record of fewer than three fields does
  // not count as a start.
  outcome.started = fields.size() >= 3;
  if (outcome.started) {
    outcome.input = fields[1];
    outcome.argv.assign(fields.begin() + 2, fields.end());
  }
  return outcome;
}

const std::string kScheduled = R"({"CtrlType":5,"Action":"a","Workflow":"w"})";

// extra is raw JSON placed before the closing brace, so it has to bring its own leading comma, as
// in ,"ErrorPayload":"...".
std::string Completion(int status, const std::string& extra = "") {
  return R"({"CtrlType":1,"CompletionStatus":)" + std::to_string(status) + extra + "}";
}

// What the probe prints for a node of exit details.
std::string Details(const std::string& exitCode, const std::string& stderrText) {
  // The probe escapes CR and LF before printing, so stderrText is given in that form, with a
  // backslash and a letter for each.
  return "ExitCode=" + exitCode + "\nStderr=" + stderrText + "\nFields=ExitCode,Stderr,$module\n";
}

class UpgradeToolControl : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so nothing tries to build the root without
    // the rights for it.
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
  }
};

TEST_F(UpgradeToolControl, ArgumentsAsTheToolReceivesThem) {
  // Blanks, both quotes, a command substitution and a trailing backslash: ShellQuote carries them
  // through the script's shell, and the tool must get them as one argument with nothing expanded.
  const std::string odd = "a b'c\"d $(id) \\";
  // Two options change their names on the way: the probe's --previous and --gate reach the tool as
  // --previous-version and --logging-gate. 18446744073709551615 is 2^64 - 1, the largest value 64
  // bits hold.
  const struct {
    const char* name;
    std::string args;
    std::vector<std::string> argv;
  } cases[] = {
      {"two_workflows_and_previous_version",
       "--workflow=zqs --workflow=yrt --previous=12.0.8000.0",
       {kTool, "--workflow=zqs", "--workflow=yrt", "--previous-version=12.0.8000.0"}},
      {"stage_and_widest_gate",
       "--workflow=" + ShellQuote(odd) + " --stage=" + ShellQuote("s 1") + " --gate=18446744073709551615",
       {kTool, "--workflow=" + odd, "--stage=s 1", "--logging-gate=18446744073709551615"}},
      {"nothing_set", "", {kTool}},
  };
  for (const auto& c : cases) {
    // With an empty scenario the tool reports nothing and exits 0, which Wait still answers with
    // an error, 0x28C0005>0x28C0002.
    Outcome o = RunControl("", c.args);
    ASSERT_EQ(o.run.status, 0) << c.name << o.run.err;
    EXPECT_EQ(o.argv, c.argv) << c.name;
    EXPECT_EQ(o.input, "stdin=null") << c.name;
    EXPECT_EQ(o.run.out, "result 0x28C0005>0x28C0002\n" + Details("0", "<none>")) << c.name;
  }
}

// Wait weighs the last completion status together with the exit code. Status 0 with exit 0 gives
// 0; status 0 with exit 3 gives 0x28C0002 alone; status 1 puts 0x28C0004 ahead of it although the
// tool exits 0. Status 4 reaches no receiver call and ends like a run without a report. Death by a
// signal shows as exit code -1.
TEST_F(UpgradeToolControl, OutcomesOfWait) {
  // The quotes make the payload a JSON string. Its own chain, 0x40001>0x40011, then stands ahead
  // of 0x28C0002 in the result.
  const std::string payload = "\"" + UpgradeTesting::Payload(UpgradeTesting::SampleChain()) + "\"";
  const struct {
    const char* name;
    std::string scenario;
    // The line end closing the stderr text is cut, so "line two\r\n" ends as "line two", while a
    // text of line ends alone, "\r\n\n", is kept whole.
    std::string out;
  } cases[] = {
      {"status_0_exit_0", Text("out", Completion(0)), "completion 0 0\nresult 0\n"},
      {"status_0_exit_3_stderr_lines",
       Text("out", Completion(0)) + Text("err", "line one\r\nline two\r\n") + "exit 3\n",
       "completion 0 0\nresult 0x28C0002\n" + Details("3", "line one\\r\\nline two")},
      {"status_1", Text("out", Completion(1)),
       "completion 1 0x28C0004\nresult 0x28C0004>0x28C0002\n" + Details("0", "<none>")},
      {"status_2_payload_exit_5", Text("out", Completion(2, ",\"ErrorPayload\":" + payload)) + "exit 5\n",
       "completion 2 0x40001>0x40011\nresult 0x40001>0x40011>0x28C0002\n" + Details("5", "<none>")},
      {"status_3", Text("out", Completion(3)),
       "completion 3 0x28C0003\nresult 0x28C0003>0x28C0002\n" + Details("0", "<none>")},
      {"no_report", "", "result 0x28C0005>0x28C0002\n" + Details("0", "<none>")},
      {"only_dropped_reports_stderr_line_ends", Text("out", Completion(4)) + Text("err", "\r\n\n"),
       "result 0x28C0005>0x28C0002\n" + Details("0", "\\r\\n\\n")},
      {"killed_after_status_0", Text("out", Completion(0)) + "signal KILL\n",
       "completion 0 0\nresult 0x28C0002\n" + Details("-1", "<none>")},
      {"last_report_wins", Text("out", Completion(1) + Completion(0)),
       "completion 1 0x28C0004\ncompletion 0 0\nresult 0\n"},
      // Pieces as a pipe delivers them: one byte per write, several objects
      // in one write, log text between.
      {"pieces_and_text",
       Text("bytes", "starting\n" + kScheduled + "\n") +
           Text("out",
                "note\n{\"CtrlType\":3,\"Action\":\"a\",\"Workflow\":\"w\",\"ProgressCurrent\":1,"
                "\"ProgressTotal\":2}" +
                    Completion(0) + "\nbye\n"),
       "scheduled a/w\nprogress a/w 1/2\ncompletion 0 0\nresult 0\n"},
  };
  for (const auto& c : cases) {
    Outcome o = RunControl(c.scenario, "--workflow=zqs");
    ASSERT_EQ(o.run.status, 0) << c.name << o.run.err;
    EXPECT_EQ(o.run.out, c.out) << c.name;
  }
}

// The tool leaves a daemon holding both its outputs for 600 s: Wait ends
// with the tool and has what it wrote before it exited. A Wait held by the
// daemon outlasts the test's time limit.
TEST_F(UpgradeToolControl, DaemonLeftByTheToolDoesNotHoldWait) {
  // The stderr line is written after the daemon has taken hold of the outputs, so finding "last
  // words" in the result shows that Wait still collects late output.
  Outcome o =
      RunControl(Text("out", Completion(0)) + "daemon\n" + Text("err", "last words\n") + "exit 4\n", "--workflow=zqs");
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "completion 0 0\nresult 0x28C0002\n" + Details("4", "last words"));
}

// The probe interrupts only after a scheduled action has been reported, so each scenario must send
// kScheduled or the probe would wait on. on-term comes first, so the reaction to the signal is
// chosen before the interrupt can arrive. A tool that dies leaves no completion and exit code -1;
// one that reports status 3 exits 0.
TEST_F(UpgradeToolControl, InterruptWhileRunning) {
  const struct {
    const char* name;
    std::string scenario;
    std::string out;
  } cases[] = {
      {"tool_dies_of_sigterm", "on-term die\n" + Text("out", kScheduled) + "await-term\n",
       "scheduled a/w\nresult 0x28C0005>0x28C0002\n" + Details("-1", "<none>")},
      {"tool_reports_its_interruption", "on-term report\n" + Text("out", kScheduled) + "await-term\n",
       "scheduled a/w\ncompletion 3 0x28C0003\nresult 0x28C0003>0x28C0002\n" + Details("0", "<none>")},
  };
  for (const auto& c : cases) {
    Outcome o = RunControl(c.scenario, "--interrupt --workflow=zqs");
    ASSERT_EQ(o.run.status, 0) << c.name << o.run.err;
    EXPECT_EQ(o.run.out, c.out) << c.name;
  }
}

TEST_F(UpgradeToolControl, ToolLocationUnresolved) {
  const struct {
    const char* name;
    std::string tool;
    std::string out;
  } cases[] = {
      {"missing_value", "", "thrown 0x28C0006>0xBE0081\n"},
      {"number_value", "--tool-number", "thrown 0x28C0006>0xBE0083\n"},
      {"missing_file", "--tool-path=/usr/lib/Zorvani/Morvantide/none", "thrown 0x28C0006>0x25E0002>0x40011>0xFFF1\n"},
  };
  for (const auto& c : cases) {
    Outcome o = RunControl("", "", c.tool);
    ASSERT_EQ(o.run.status, 0) << c.name << o.run.err;
    EXPECT_EQ(o.run.out, c.out) << c.name;
    EXPECT_FALSE(o.started) << c.name;
  }
}

}  // namespace

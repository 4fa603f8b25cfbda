// The installer's upgrade-tool step against the sample agent's stand-in,
// inside the throw-away root: the installer log's lines, what an unattended
// run prints, and the progress window on the real newt screen under tmux.
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/enterprise/tools/upgrade/client/payload.h"

using namespace E2e;

namespace {

const char kTool[] = "/usr/lib/Zorvani/Morvantide/upgrade_tool";
const char kState[] = "/var/lib/upgrade-tool-stand-in";

// A scenario line whose text the stand-in prints exactly (it expands "%b").
std::string Out(const std::string& text) {
  std::string escaped;
  for (char c : text) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return "out " + escaped + "\n";
}

std::string Message(int type, const std::string& members) {
  return "{\"CtrlType\":" + std::to_string(type) + ",\"Action\":\"a\",\"Workflow\":\"w\"" + members + "}";
}

std::string Progress(unsigned current, unsigned total) {
  return Out(
      Message(3, ",\"ProgressCurrent\":" + std::to_string(current) + ",\"ProgressTotal\":" + std::to_string(total)));
}

std::string Completion(int status) {
  return Out("{\"CtrlType\":1,\"CompletionStatus\":" + std::to_string(status) + "}");
}

// The log without its time stamps; lines of a multi-line message (an error
// chain) keep no stamp of their own.
std::string Unstamped(const std::string& log) {
  static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4}:)", std::regex::multiline);
  return std::regex_replace(log, stamp, "");
}

std::string Install(const std::string& scenario) {
  return "install -D -m755 " + ShellQuote(std::string(STAND_IN_DIR) + kTool) + " " + kTool + " && mkdir -p " + kState +
         " && printf '%s' " + ShellQuote(scenario) + " > " + kState + "/scenario && ";
}

struct Outcome {
  RunResult run;
  std::string log;
};

Outcome RunStep(const std::string& scenario, const std::string& tool = std::string("--tool-path=") + kTool) {
  ScratchDir scratch("upgrade-run");
  const std::string script = Install(scenario) + ShellQuote(UPGRADE_RUN_PROBE) + " " + tool +
                             " zqs 12.0.8000.0; cp /tmp/upgrade.log " + ShellQuote(scratch / "log") + "; true";
  ThrowawayOptions options;
  options.binds = {scratch.Path()};
  Outcome outcome;
  outcome.run = ShellInThrowawayRoot(script, options);
  if (Exists(scratch / "log")) outcome.log = Unstamped(ReadFile(scratch / "log"));
  return outcome;
}

class UpgradeToolRun : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
  }
};

// The log's lines without the location lines of error chains, which
// change with the sources.
std::string WithoutLocations(const std::string& log) {
  static const std::regex location(R"(^\| (line|file|function|\$module): .*\n)", std::regex::multiline);
  return std::regex_replace(log, location, "");
}

const std::string kExecuting = "Executing upgrade tool, workflow <zqs>, previous product version <12.0.8000.0>\n";

TEST_F(UpgradeToolRun, InstallerLogLines) {
  const std::string payload = "\"" + UpgradeTesting::Payload(UpgradeTesting::SampleChain()) + "\"";
  const std::string chain = "Error:\nError 0x40001: read failed\n|\n| error 0x40011: not found\n\n";
  const struct {
    const char* name;
    std::string scenario;
    std::string result;  // the probe's report
    std::string log;
  } cases[] = {
      {"every_report_then_success",
       Out(Message(5, "")) + Out(Message(2, ",\"Details\":\"copying files\"")) +
           Out(Message(7, ",\"Details\":\"settings\"")) + Progress(1, 2) + Out(Message(6, "")) +
           Out(Message(6, ",\"ErrorPayload\":" + payload)) + Out(Message(8, ",\"CompletionStatus\":0")) +
           Out(Message(8, ",\"CompletionStatus\":2,\"ErrorPayload\":" + payload)) +
           Out(Message(4, ",\"ErrorPayload\":" + payload)) + Completion(0),
       "result 0\n",
       kExecuting +
           "Action scheduling reported\nAction message reported\ncopying files\n"
           "Action in interest reported\nsettings\nAction scheduling skipped\nAction scheduling skipped\n" +
           chain + "Action out of interest reported\nAction out of interest reported\n" + chain +
           "Action issue repoted\n" + chain + "Action completion reported\nUpgrade actions successfully executed\n"},
      {"status_1_exit_0", Completion(1), "result 0x28C0004>0x28C0002\n",
       kExecuting + "Action completion reported\n"
                    "Error:\nError 0x28c0004: Some actions failed during upgrade tool execution.\n\n"
                    "Executing upgrade tool failed\n"
                    "Error:\nError 0x28c0004: Some actions failed during upgrade tool execution.\n|\n"
                    "| error 0x28c0002: At exit details\n| ExitCode: 0\n| Stderr: <none>\n\n"},
      {"cyrillic_details_as_utf8",
       Out(Message(2, ",\"Details\":\"\\u041e\\u0431\\u043d\\u043e\\u0432\\u043b\\u0435\\u043d\\u0438\\u0435\"")) +
           Completion(0),
       "result 0\n",
       kExecuting + "Action message reported\n\u041e\u0431\u043d\u043e\u0432\u043b\u0435\u043d\u0438\u0435\n"
                    "Action completion reported\nUpgrade actions successfully executed\n"},
  };
  for (const auto& c : cases) {
    Outcome o = RunStep(c.scenario);
    ASSERT_EQ(o.run.status, 0) << c.name << o.run.err;
    EXPECT_EQ(o.run.err, c.result) << c.name;
    EXPECT_EQ(WithoutLocations(o.log), c.log) << c.name;
    // Unattended: the title once, and progress changes nothing on screen.
    EXPECT_EQ(o.run.out, "Upgrading\n") << c.name;
  }
}

TEST_F(UpgradeToolRun, UnresolvedToolIsThrownBeforeAnyOutcome) {
  Outcome o = RunStep(Completion(0), "");
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.err, "thrown 0x28C0006>0xBE0081\n");
  EXPECT_EQ(o.log, kExecuting);
}

// The window on the real newt screen: the stand-in holds after each group of
// reports until the test has captured the screen, taken once the screen shows
// the group's percentage. For a percentage that must stay, the stand-in sends
// one more report after the lower ones: once the log shows it, the lower ones
// have been handled (in order), and a mark written to the pane after that
// shows once tmux has drawn everything the window wrote before it.
TEST_F(UpgradeToolRun, ProgressWindowUnderTmux) {
  ScratchDir scratch("upgrade-newt");
  const std::string scenario = Progress(50000000, 100000000) + "hold half\n" + Progress(3, 4) + "hold most\n" +
                               Progress(1, 4) + Progress(5, 0) + Out(Message(5, "")) + "hold lower\n" + Completion(0);
  const std::string probe = ShellQuote(UPGRADE_RUN_PROBE) + " --newt --tool-path=" + kTool +
                            " zqs 12.0.8000.0 2>/tmp/result; tmux wait-for -S done";
  std::string script = Install(scenario) + "tmux new-session -d -x 100 -y 30 " + ShellQuote(probe);
  const std::string drawn =
      "until grep -qF 'Action scheduling reported' /tmp/upgrade.log; do sleep 0.05; done && "
      "printf '\\033[30;1Hin order' > \"$(tmux display -p '#{pane_tty}')\" && "
      "until tmux capture-pane -p | grep -qF 'in order'; do sleep 0.05; done";
  const struct {
    const char* hold;
    const char* shown;
    bool stays;
  } steps[] = {{"half", " 50%", false}, {"most", " 75%", false}, {"lower", " 75%", true}};
  for (const auto& step : steps) {
    const std::string shown =
        step.stays ? drawn
                   : "until tmux capture-pane -p | grep -qF " + ShellQuote(step.shown) + "; do sleep 0.05; done";
    script += " && until [ -e " + std::string(kState) + "/held-" + step.hold + " ]; do sleep 0.05; done && " + shown +
              " && tmux capture-pane -p > " + ShellQuote(scratch / (std::string("screen-") + step.hold)) +
              " && touch " + kState + "/release-" + step.hold;
  }
  script += "; tmux wait-for done; cat /tmp/result";
  ThrowawayOptions options;
  options.binds = {scratch.Path()};
  RunResult r = ShellInThrowawayRoot(script, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "result 0\n");
  const struct {
    const char* hold;
    const char* shown;
  } screens[] = {{"half", " 50%"}, {"most", " 75%"}, {"lower", " 75%"}};
  for (const auto& s : screens) {
    const std::string path = scratch / (std::string("screen-") + s.hold);
    const std::string screen = Exists(path) ? ReadFile(path) : std::string();
    EXPECT_NE(screen.find("Upgrading Zorvani services..."), std::string::npos) << s.hold << "\n" << screen;
    EXPECT_NE(screen.find(s.shown), std::string::npos) << s.hold << "\n" << screen;
    EXPECT_EQ(screen.find("Upgrading\n"), std::string::npos) << "printed under the window\n" << screen;
  }
}

}  // namespace

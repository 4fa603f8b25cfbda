// The component selection dialog on the real newt screen: a probe over a
// fixture "install.xml" runs in a tmux session of 80 x 24 inside the
// throw-away root; each step waits for a text, captures the screen and
// sends keys; the probe writes whether it was cancelled and the packages of
// the sets it added.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

struct Step {
  std::string waitFor;  // a text the screen must show first
  std::string keys;     // tmux key names, sent after the capture
  double settle = 0;    // seconds to wait before the capture
};

struct Session {
  std::vector<std::string> screens;
  std::string result;
};

const char kDriver[] = R"(
wait_for() {
  i=0
  while ! tmux capture-pane -p -t probe | grep -qF -- "$1"; do
    i=$((i + 1)); if [ $i -gt 200 ]; then echo "=== timeout: $1"; tmux capture-pane -p -t probe; exit 1; fi
    sleep 0.05
  done
}
step() {
  wait_for "$1"; sleep "$3"
  echo "=== screen"; tmux capture-pane -p -t probe
  if [ -n "$2" ]; then tmux send-keys -t probe $2; fi
}
)";

// A feature of the fixture: its name, display name and attributes.
std::string Feature(const std::string& name, const std::string& display, const std::string& extra = "") {
  return "<feature_def name=\"" + name + "\" display=\"" + display + "\"" + extra + "/>";
}

Session RunDialog(const std::string& features, const std::vector<Step>& steps) {
  ScratchDir scratch("feature-dialog");
  WriteFile(scratch / "install.xml", "<install><product_short>Fixture</product_short>" + features + "</install>");
  std::string probe =
      ShellQuote(FEATURE_DIALOG_PROBE) + " " + ShellQuote(scratch / "install.xml") + " /tmp/probe.result";
  std::string script = std::string(kDriver) +
                       "export LANG=C.UTF-8\n"
                       "tmux -u new-session -d -s probe -x 80 -y 24 " +
                       ShellQuote(probe + "; touch /tmp/probe.finished; sleep 60") + "\n";
  for (const Step& step : steps)
    script +=
        "step " + ShellQuote(step.waitFor) + " " + ShellQuote(step.keys) + " " + std::to_string(step.settle) + "\n";
  script +=
      "i=0; while [ ! -e /tmp/probe.finished ] && [ $i -lt 200 ]; do i=$((i + 1)); sleep 0.05; done\n"
      "echo '=== result'; cat /tmp/probe.result 2>/dev/null\ntmux kill-server\n";
  ThrowawayOptions options;
  options.binds = {scratch.Path()};
  RunResult run = ShellInThrowawayRoot(script, options);
  EXPECT_EQ(run.out.find("=== timeout"), std::string::npos) << run.out;
  Session session;
  const std::string mark = "=== screen\n";
  for (size_t at = run.out.find(mark); at != std::string::npos; at = run.out.find(mark, at + 1)) {
    size_t next = run.out.find("=== ", at + mark.size());
    session.screens.push_back(run.out.substr(at + mark.size(), next - at - mark.size()));
  }
  size_t result = run.out.find("=== result\n");
  if (result != std::string::npos) session.result = run.out.substr(result + 11);
  return session;
}

bool Shows(const std::string& screen, const std::string& text) { return screen.find(text) != std::string::npos; }

class FeatureDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
};

const std::string kFeatures = Feature("MorvantideAgent", "Agent base", " basefeature=\"1\"") +
                              Feature("AgentCore", "Agent Core") + Feature("ZivezIdeROD", "Virtuozzo hosts") +
                              Feature("Extras", "Extra tools", " level=\"101\"");

TEST_F(FeatureDialog, TicksHintsDescriptionsAndTheSetsAdded) {
  Session s = RunDialog(kFeatures, {
                                       {"Component Selection", "F1"},
                                       {"Description of AgentCore.", "Enter"},
                                       {"[*] Agent Core", "F12", 0.3},
                                       {"Description of AgentCore.", "Enter"},
                                       {"[*] Agent Core", "Space Tab Enter", 0.3},
                                       {"Select the components from the list.", "Enter"},
                                       {"[ ] Agent Core", "F12", 0},
                                       {"[ ] Agent Core", "BTab Down Space Down Space Tab Enter", 0.5},
                                   });
  ASSERT_EQ(s.screens.size(), 8u);
  const std::string& first = s.screens[0];
  for (const char* text :
       {"Component Selection", "Select the components that you", "want to install.", "Press F12 to see the detailed",
        "description of a component.", "[*] Agent Core", "[ ] Virtuozzo hosts", "[ ] Extra tools", "Next >", "Cancel"})
    EXPECT_TRUE(Shows(first, text)) << text << "\n" << first;
  EXPECT_FALSE(Shows(first, "Agent base"));
  // F1 and F12 on the focused component: its description, titled with its name.
  for (int i : {1, 3}) {
    EXPECT_TRUE(Shows(s.screens[i], "Agent Core")) << s.screens[i];
    EXPECT_TRUE(Shows(s.screens[i], "OK"));
  }
  // Nothing ticked: the hint, and the dialog stays.
  EXPECT_TRUE(Shows(s.screens[5], "Message")) << s.screens[5];
  // F12 on a button shows nothing.
  EXPECT_FALSE(Shows(s.screens[7], "Description of")) << s.screens[7];
  EXPECT_TRUE(Shows(s.screens[7], "Component Selection"));
  // The unavailable set and the one of level 101, ticked by hand, are added in order.
  EXPECT_EQ(s.result, "0 ZivezIdeROD,Extras\n");
}

TEST_F(FeatureDialog, LoneOptionalSetStartsTickedAndCancelReturnsTrue) {
  Session s = RunDialog(Feature("MorvantideAgent", "Agent base", " basefeature=\"1\"") +
                            Feature("ZivezIdeROD", "Virtuozzo hosts", " level=\"101\""),
                        {{"[*] Virtuozzo hosts", "Tab Tab Enter"}});
  ASSERT_EQ(s.screens.size(), 1u);
  EXPECT_EQ(s.result, "1 \n");
}

}  // namespace

// The component selection dialog on the real newt screen: a probe over a
// fixture "install.xml" runs in a tmux session of 80 x 24 inside the
// throw-away root; each step waits for a text, captures the screen and
// sends keys; the probe writes whether it was cancelled and the packages of
// the sets it added.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/e2e/screen_session.h"

using namespace E2e;

namespace {

// A feature of the fixture: its name, display name and attributes.
std::string Feature(const std::string& name, const std::string& display, const std::string& extra = "") {
  return "<feature_def name=\"" + name + "\" display=\"" + display + "\"" + extra + "/>";
}

ScreenSession RunDialog(const std::string& features, const std::vector<ScreenStep>& steps) {
  ScratchDir scratch("feature-dialog");
  WriteFile(scratch / "install.xml", "<install><product_short>Fixture</product_short>" + features + "</install>");
  ThrowawayOptions options;
  options.binds = {scratch.Path()};
  return RunOnScreen(
      ShellQuote(FEATURE_DIALOG_PROBE) + " " + ShellQuote(scratch / "install.xml") + " /tmp/probe.result", steps, true,
      options);
}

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
  ScreenSession s = RunDialog(kFeatures, {
                                             {"Component Selection", "F1"},
                                             {"Description of AgentCore.", "Enter"},
                                             {"[*] Agent Core", "F12", Await::Handled},
                                             {"Description of AgentCore.", "Enter"},
                                             {"[*] Agent Core", "Space Tab Enter", Await::Handled},
                                             {"Select the components from the list.", "Enter"},
                                             {"[ ] Agent Core", "F12", Await::Handled},
                                             {"[ ] Agent Core", "BTab Down Space Down Space Tab Enter", Await::Handled},
                                         });
  ASSERT_EQ(s.screens.size(), 8u) << s.err;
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
  ScreenSession s = RunDialog(Feature("MorvantideAgent", "Agent base", " basefeature=\"1\"") +
                                  Feature("ZivezIdeROD", "Virtuozzo hosts", " level=\"101\""),
                              {{"[*] Virtuozzo hosts", "Tab Tab Enter"}});
  ASSERT_EQ(s.screens.size(), 1u);
  EXPECT_EQ(s.result, "1 \n");
}

}  // namespace

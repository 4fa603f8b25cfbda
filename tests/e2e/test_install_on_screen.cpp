// The shipped dornick's interactive install on the real newt screen (tmux,
// 80 x 24, inside the throw-away root): Cancel on the component choice and
// on the credentials form ends the run with status 0, a line in the log
// saying the user cancelled and the closing line; a feature chosen without
// the agent it requires is refused on the screen, naming both. Nothing is
// installed in any of them.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/screen_session.h"
#include "tests/e2e/standins.h"

using namespace E2e;

namespace {

const char kComponents[] = "Component Selection";
const char kCredentials[] = "Enter the backup account credentials";

// The install with the stand-ins in place; the result holds its status, the
// log's last three messages' lines and whether anything of the product is
// there.
ScreenSession Install(const std::vector<ScreenStep>& steps) {
  const std::string command =
      "mkdir -p /var/lib/service-stand-in /var/lib/registration-stand-in; " + StageStandins(STANDINS_DIR) +
      StageSystemctl(STANDINS_DIR) + ShellQuote(DORNICK_PROGRAM) + " -B " + ShellQuote(PELLHAUS_PROGRAM) +
      "; echo \"status=$?\" > /tmp/probe.result; tail -n 3 /var/log/ombrast-setup.log | cut -d: -f4- >> "
      "/tmp/probe.result; for p in /usr/lib/Zorvani /var/lib/Zorvani /etc/Zorvani; do [ -e \"$p\" ] && echo "
      "\"present $p\" >> /tmp/probe.result; done";
  return RunOnScreen(command, steps);
}

const char kCancelled[] = "status=0\nThe setup was cancelled by the user.\nFinished 12.5.22750 st=0xFFFFFFFF\n\n";

class InstallOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
};

TEST_F(InstallOnScreen, CancelOnTheFirstTwoScreensIsLoggedAndChangesNothing) {
  const struct {
    const char* name;
    std::vector<ScreenStep> steps;
  } cases[] = {
      {"component choice", {{kComponents, "Tab Tab Enter"}}},
      {"credentials form", {{kComponents, "Tab Enter"}, {kCredentials, "Tab Tab Tab Enter"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenSession session = Install(c.steps);
    EXPECT_EQ(session.result, kCancelled) << session.err;
  }
}

TEST_F(InstallOnScreen, FeatureWithoutTheAgentItRequiresIsRefusedNamingBoth) {
  // Untick the agent, tick the Virtuozzo feature, Next: the message, and
  // the choice stays open until Cancel.
  ScreenSession session = Install({{kComponents, "Space Down Space Tab Enter"},
                                   {"cannot be installed without", "Enter"},
                                   {kComponents, "Tab Enter"}});
  ASSERT_EQ(session.screens.size(), 3u) << session.err;
  const std::string& refusal = session.screens[1];
  for (const char* text : {"The component 'Morvantide agent feature for Virtuozzo hosts'", "cannot be installed",
                           "'Morvantide backup agent'"})
    EXPECT_TRUE(Shows(refusal, text)) << text << "\n" << refusal;
  EXPECT_EQ(session.result, kCancelled) << session.screens[2];
}

}  // namespace

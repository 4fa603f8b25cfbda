// The question whether required packages may be installed with YUM, on the
// real newt screen through tmux inside the throw-away root: "Skip" is kept
// for the rest of the run, so a later YUM install fails without asking.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/e2e/screen_session.h"

using namespace E2e;

namespace {

// Runs the probe on the screen, waits for the question, captures it, sends
// `keys`, and returns the screen and the probe's result.
std::pair<std::string, std::string> Answer(const std::string& keys) {
  ScreenSession session =
      RunOnScreen(std::string(INSTALL_QUESTION_PROBE) + " /tmp/probe.result", {{"kernel-devel", keys}});
  return {session.screens.empty() ? "" : session.screens[0], session.result};
}

}  // namespace

TEST(InstallQuestion, SkipIsRememberedAndALaterYumInstallFailsWithoutAsking) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  auto [screen, result] = Answer("Tab Enter");
  EXPECT_NE(screen.find("package 'kernel-devel' is not installed."), std::string::npos) << screen;
  EXPECT_NE(screen.find("Continue"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Skip"), std::string::npos) << screen;
  // Declined; the second install only checked rpm and asked nothing.
  EXPECT_EQ(result, "0 YumError 1\n");
}

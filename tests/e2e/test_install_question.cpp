// The question whether required packages may be installed with YUM, on the
// real newt screen through tmux inside the throw-away root: "Skip" is kept
// for the rest of the run, so a later YUM install fails without asking.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

const char kDriver[] = R"(
wait_for() {
  i=0
  while ! tmux capture-pane -p -t probe | grep -qF -- "$1"; do
    i=$((i + 1)); if [ $i -gt 200 ]; then echo "=== timeout: $1"; tmux capture-pane -p -t probe; exit 1; fi
    sleep 0.05
  done
}
)";

// Runs the probe under tmux, waits for the question, captures it, sends
// `keys`, and returns the screen and the probe's result.
std::pair<std::string, std::string> Answer(const std::string& keys) {
  std::string script =
      std::string(kDriver) +
      "export LANG=C.UTF-8\n"
      "tmux -u new-session -d -s probe -x 80 -y 24 " +
      ShellQuote(std::string(INSTALL_QUESTION_PROBE) + " /tmp/probe.result; touch /tmp/probe.finished; sleep 60") +
      "\n"
      "wait_for 'kernel-devel'\n"
      "echo '=== screen'; tmux capture-pane -p -t probe\n"
      "tmux send-keys -t probe " +
      keys +
      "\n"
      "i=0; while [ ! -e /tmp/probe.finished ] && [ $i -lt 200 ]; do i=$((i + 1)); sleep 0.05; done\n"
      "echo '=== result'; cat /tmp/probe.result 2>/dev/null\n"
      "tmux kill-server\n";
  RunResult run = ShellInThrowawayRoot(script);
  EXPECT_EQ(run.out.find("=== timeout"), std::string::npos) << run.out;
  size_t result = run.out.find("=== result\n");
  return {run.out.substr(0, result), result == std::string::npos ? "" : run.out.substr(result + 11)};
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

// A program on the real newt screen: it runs in a tmux session of 80 x 24
// inside the throw-away root; each step waits for a text, captures the
// screen and sends keys; at the end the program's result file is read. The
// screen gives no event for a text shown, so a step polls for it, for as long
// as it takes; the program's end is a tmux channel.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

namespace E2e {

struct ScreenStep {
  std::string waitFor;  // a text the screen must show first
  std::string keys;     // tmux key names, sent after the capture
  double settle = 0;    // seconds to wait before the capture (for what must stay)
};

struct ScreenSession {
  std::vector<std::string> screens;  // one capture per step
  std::string result;                // what the program wrote to /tmp/probe.result, or "" when it did not end
  std::string err;
};

inline constexpr const char kScreenDriver[] = R"(
wait_for() {
  while ! tmux capture-pane -p -t probe | grep -qF -- "$1"; do sleep 0.05; done
}
step() {
  wait_for "$1"; sleep "$3"
  echo "=== screen"; tmux capture-pane -p -t probe
  if [ -n "$2" ]; then tmux send-keys -t probe $2; fi
}
)";

// Runs `command` (which writes /tmp/probe.result) through `steps`; with
// `waitForEnd` it waits for the command to end and reads its result.
inline ScreenSession RunOnScreen(const std::string& command, const std::vector<ScreenStep>& steps,
                                 bool waitForEnd = true, const ThrowawayOptions& options = {}) {
  std::string script = std::string(kScreenDriver) +
                       "export LANG=C.UTF-8\n"
                       "tmux -u new-session -d -s probe -x 80 -y 24 " +
                       ShellQuote(command + "; tmux wait-for -S probe-finished; sleep 60") + "\n";
  for (const ScreenStep& step : steps)
    script +=
        "step " + ShellQuote(step.waitFor) + " " + ShellQuote(step.keys) + " " + std::to_string(step.settle) + "\n";
  if (waitForEnd)
    script +=
        "tmux wait-for probe-finished\n"
        "echo '=== result'; cat /tmp/probe.result 2>/dev/null\n";
  script += "tmux kill-server\n";
  RunResult run = ShellInThrowawayRoot(script, options);
  ScreenSession session;
  session.err = run.err;
  const std::string mark = "=== screen\n";
  for (size_t at = run.out.find(mark); at != std::string::npos; at = run.out.find(mark, at + 1)) {
    const size_t next = run.out.find("=== ", at + mark.size());
    session.screens.push_back(run.out.substr(at + mark.size(), next - at - mark.size()));
  }
  const size_t result = run.out.find("=== result\n");
  if (result != std::string::npos) session.result = run.out.substr(result + 11);
  return session;
}

inline bool Shows(const std::string& screen, const std::string& text) { return screen.find(text) != std::string::npos; }

}  // namespace E2e

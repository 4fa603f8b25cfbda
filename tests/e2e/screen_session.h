// A program on the real newt screen: it runs in a tmux session of 80 x 24
// inside the throw-away root; each step waits for a text, captures the
// screen and sends keys; at the end the program's result file is read. The
// screen gives no event for a text shown, so a step polls for it, for as long
// as it takes; a step that checks what the keys before it did (often: that
// nothing changed) first waits until the program has handled them
// (wait_input_handled); the program's end is a tmux channel. A program that
// keeps a timer or a timed wait never looks idle to wait_input_handled: its
// steps poll for a text gone or for the screen changed since the last capture.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

namespace E2e {

// What a step waits for before its capture.
enum class Await {
  Shown,    // the screen shows the text
  Handled,  // the keys sent before are handled; then the text must show
  Gone,     // the screen no longer shows the text
  Changed,  // the text's row or the one below it (a value that wraps) differs from the
            // last capture's, not a late part of a draw elsewhere; then the text must show
};

struct ScreenStep {
  std::string waitFor;  // a text (see Await)
  std::string keys;     // tmux key names, sent after the capture
  Await await = Await::Shown;
};

inline const char* AwaitWord(Await await) {
  switch (await) {
    case Await::Handled: return "handled";
    case Await::Gone: return "gone";
    case Await::Changed: return "changed";
    case Await::Shown: break;
  }
  return "shown";
}

struct ScreenSession {
  std::vector<std::string> screens;  // one capture per step
  std::string result;                // what the program wrote to /tmp/probe.result, or "" when it did not end
  std::string err;
};

// A step that waits for the keys to be handled then requires its text; any
// other polls for what it awaits. Either gives up once the program has ended
// without it. A step that gives up says so on stderr and ends the run: the
// keys after it would go to the wrong screen, and the program would never end.
// Each capture is kept in /tmp/probe.screen for the next step to compare.
inline const std::string kScreenDriver = std::string(R"sh(
shows() { tmux capture-pane -p -t probe | grep -qF -- "$1"; }
gone() { ! shows "$1"; }
changed() { [ "$(tmux capture-pane -p -t probe | grep -F -A1 -- "$1")" != "$(grep -F -A1 -- "$1" /tmp/probe.screen)" ]; }
handled() { )sh") + ShellQuote(WAIT_INPUT_HANDLED_PROGRAM) +
                                         R"sh( probe; }
poll() {
  until "$@"; do
    if [ -e /tmp/probe.finished ]; then handled; "$@"; return; fi
    sleep 0.05
  done
}
step() {
  case "$3" in
  handled) handled && shows "$1" ;;
  gone) poll gone "$1" ;;
  changed) poll changed "$1" && shows "$1" ;;
  *) poll shows "$1" ;;
  esac || {
    echo "the screen does not show what step \"$1\" ($3) awaits:" >&2; tmux capture-pane -p -t probe >&2; return 1
  }
  tmux capture-pane -p -t probe > /tmp/probe.screen
  echo "=== screen"; cat /tmp/probe.screen
  if [ -n "$2" ]; then tmux send-keys -t probe $2; fi
}
)sh";

// The script lines of `steps`, each ending in "&&".
inline std::string ScreenStepLines(const std::vector<ScreenStep>& steps) {
  std::string lines;
  for (const ScreenStep& step : steps)
    lines += "step " + ShellQuote(step.waitFor) + " " + ShellQuote(step.keys) + " " + AwaitWord(step.await) + " &&\n";
  return lines;
}

// Runs `command` (which writes /tmp/probe.result) through `steps`; with
// `waitForEnd` it waits for the command to end and reads its result. Once the
// command has ended its pane stays until the run ends, in a wait with no
// deadline (a sleep would look like work to wait_input_handled).
inline ScreenSession RunOnScreen(const std::string& command, const std::vector<ScreenStep>& steps,
                                 bool waitForEnd = true, const ThrowawayOptions& options = {}) {
  std::string script = kScreenDriver +
                       "export LANG=C.UTF-8\n"
                       "tmux -u new-session -d -s probe -x 80 -y 24 " +
                       ShellQuote(command +
                                  "; touch /tmp/probe.finished; tmux wait-for -S probe-finished;"
                                  " tmux wait-for probe-closed") +
                       "\n";
  script += ScreenStepLines(steps);
  if (waitForEnd)
    script +=
        "tmux wait-for probe-finished &&\n"
        "echo '=== result' && cat /tmp/probe.result 2>/dev/null\n";
  else
    script += "true\n";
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

// The credentials dialog and the device-grant dialog on the real newt
// screen: the registration probe runs under tmux inside the throw-away root,
// the scripted HTTPS server plays the account API and the OAuth2 server
// (trusted through the probe's "cert_bundle.pem" or the registry's CA
// location), and stand-ins record the registration tool, xdg-open and sudo.
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/screen_session.h"

using namespace E2e;

namespace {

const char kTool[] = "/usr/lib/Zorvani/QuenmarkTool/Quenmark";
const char kState[] = "/var/lib/registration-stand-in";
const char kServer[] = "https://127.0.0.1:8443";

// One run's input to RunProbe. The args and environment texts go into a shell here-document
// unquoted, so blanks split words and shell characters take effect; a value that needs protection
// has to be quoted by the test itself.
struct ProbeRun {
  std::string serverScript;  // JSON of the scripted server; empty: none runs
  std::string args;          // the probe's step and options; "@PROXY@" is the CONNECT proxy's port
  std::string environment;   // NAME=value words for the probe
  std::string setup;         // shell lines run first
  std::vector<ScreenStep> steps;
  bool newt = true;
  std::string toolScenario = "0 ok\n";
};

// What a run left behind. Screens holds one capture per step that printed one, in step order. A
// record or log that was not written reads as an empty string, so an empty toolRecord means the
// tool was not started.
struct Outcome {
  std::vector<std::string> screens;
  std::string probeErr;  // its last line: "waits=.. result=.." or "exit=.."
  std::string status;    // the probe's exit status
  std::string log;
  std::string serverLog;
  std::string proxyLog;
  std::string toolRecord;
  std::string sudoRecord;
  std::string xdgRecord;
  std::string out;
};

// Records its arguments, one a line, and where its streams point.
const char kRecorder[] = R"(#!/bin/sh
s0=$(readlink /proc/$$/fd/0); s1=$(readlink /proc/$$/fd/1); s2=$(readlink /proc/$$/fd/2)
{ printf '%s\n' "$@"; echo "streams $s0 $s1 $s2"; } > /tmp/RECORD.record
)";

// Returns shell lines that install a recording script at the path. The whole script passes through
// printf as a quoted argument, so its own dollar signs and percent signs reach the file untouched.
// The tail is appended after the recording part and therefore runs once the arguments are already
// on disk.
std::string StandIn(const std::string& path, const std::string& record, const std::string& tail) {
  std::string body = kRecorder;
  body.replace(body.find("RECORD"), 6, record);
  return "mkdir -p $(dirname " + path + ") && printf '%s' " + ShellQuote(body + tail) + " > " + path +
         " && chmod 755 " + path + "\n";
}

// The sudo stand-in runs the rest of its command line as given.
std::string SudoStandIn() { return StandIn("/usr/bin/sudo", "sudo", "shift 3\nexec \"$@\"\n"); }
// With an empty tail the script records the call and ends, so no browser is needed.
std::string XdgOpenStandIn() { return StandIn("/usr/bin/xdg-open", "xdg-open", ""); }

// Cuts one named part out of the script's output, from the line after its marker up to the next
// marker, keeping the last newline. From "=== status\n0\n=== end\n" the name "status" gives "0\n",
// which is why the tests compare with a trailing newline. A marker that is not there gives an
// empty string.
std::string Section(const std::string& out, const std::string& name) {
  const std::string mark = "=== " + name + "\n";
  const std::size_t at = out.find(mark);
  if (at == std::string::npos) return std::string();
  const std::size_t start = at + mark.size();
  const std::size_t end = out.find("\n=== ", start);
  return out.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
}

Outcome RunProbe(const ProbeRun& run) {
  ScratchDir scratch("account");
  WriteFile(scratch / "script.json", run.serverScript);
  std::string script = kScreenDriver + "export LANG=C.UTF-8\n";
  const std::string src = STAND_IN_DIR;
  script += "install -D -m755 " + ShellQuote(src + "/usr/lib/Zorvani/QuenmarkTool/Quenmark") + " " + kTool + "\n";
  // The default scenario can still be changed by a test's setup, which runs later and before the
  // probe.
  script += "mkdir -p " + std::string(kState) + " && printf '%s' " + ShellQuote(run.toolScenario) + " > " + kState +
            "/scenario\n";
  const std::string peers = HTTP_PEERS_DIR;
  const std::string certs = ACCOUNT_CERTS;
  // The port is fixed because kServer names it. Without a script nothing is started, which is how
  // the transfer-error case gets an address that refuses connections.
  if (!run.serverScript.empty()) {
    script += "python3 " + ShellQuote(peers + "/https_test_server.py") + " --cert " +
              ShellQuote(certs + "/server.pem") + " --key " + ShellQuote(certs + "/server.key") + " --script " +
              ShellQuote(scratch / "script.json") + " --log /tmp/server.log --port 8443 > /tmp/server.port &\n";
  }
  // The proxy runs in each test, asked for or not, so an empty proxy log shows that the probe did
  // not use it.
  script += "python3 " + ShellQuote(peers + "/connect_proxy.py") + " /tmp/proxy.log > /tmp/proxy.port &\n";
  // Both servers start in the background, so the script polls until each has written its port
  // file. With an empty server script the -z test is true and the proxy's file alone ends the
  // loop.
  script += "until [ -s /tmp/proxy.port ] && { [ -z " + ShellQuote(run.serverScript) +
            " ] || [ -s /tmp/server.port ]; }; do sleep 0.05; done\n";
  // Has to precede both the setup lines and the here-document below, since both expand $PROXY.
  script += "PROXY=$(cat /tmp/proxy.port)\n";
  script += run.setup;
  std::string args = run.args;
  // The seven characters of the placeholder become a shell variable, which is expanded as the
  // here-document is written. The replacement does not contain the placeholder, so the loop ends.
  for (std::size_t at = args.find("@PROXY@"); at != std::string::npos; at = args.find("@PROXY@"))
    args.replace(at, 7, "$PROXY");
  // The here-document's end word is unquoted, so $PROXY is filled in at once while the escaped \$?
  // survives into the file and yields the probe's own exit status. DISPLAY and SUDO_USER are
  // dropped first and the test's words are set after that, so the caller's session cannot leak
  // into the browser cases. The status and the finished marker are written before the signal, so
  // whoever it wakes finds both.
  script += "cat > /tmp/run-probe.sh <<EOF\nenv -u DISPLAY -u SUDO_USER " + run.environment + " " +
            ShellQuote(REGISTER_PROBE) + (run.newt ? " --newt " : " ") + args +
            " 2>/tmp/probe.err\necho \\$? > /tmp/probe.status\ntouch /tmp/probe.finished\ntmux wait-for -S "
            "probe-finished\nEOF\n";
  if (run.newt) {
    // The pane stays after the probe in a wait with no deadline, which
    // wait_input_handled takes for idle.
    script += "tmux -u new-session -d -s probe -x 80 -y 24 'sh /tmp/run-probe.sh; tmux wait-for probe-closed'\n";
    // The steps press their keys in order; after the last one the script waits for the signal sent
    // at the end of run-probe.sh.
    script += ScreenStepLines(run.steps) + "tmux wait-for probe-finished\n";
    // The marker file, not the return of the wait, decides whether the probe ended. Without it the
    // current screen is printed under "=== unfinished", which the check at the end of RunProbe
    // turns into a test failure.
    script += "[ -e /tmp/probe.finished ] || { echo '=== unfinished'; tmux capture-pane -p -t probe; }\n";
    script += "tmux kill-server\n";
  } else {
    // Without a screen there is nobody to type, so input is empty rather than inherited from the
    // test run.
    script += "sh /tmp/run-probe.sh < /dev/null\n";
  }
  // The closing "=== end" gives Section a marker to stop at after the status.
  script += "echo '=== result'; cat /tmp/probe.err; echo '=== status'; cat /tmp/probe.status; echo '=== end'\n";
  // The scratch directory is bound into the root, so files copied there can be read after the root
  // is gone. Several of them exist in some runs only, hence the silenced errors here and below.
  script += "cp /tmp/register.log " + ShellQuote(scratch / "log") + " 2>/dev/null\n";
  script += "cp /tmp/server.log " + ShellQuote(scratch / "server") + " 2>/dev/null\n";
  script += "cp /tmp/proxy.log " + ShellQuote(scratch / "proxy") + " 2>/dev/null\n";
  script += "cp " + std::string(kState) + "/record " + ShellQuote(scratch / "tool") + " 2>/dev/null\n";
  script += "cp /tmp/sudo.record " + ShellQuote(scratch / "sudo") + " 2>/dev/null\n";
  script += "cp /tmp/xdg-open.record " + ShellQuote(scratch / "xdg") + " 2>/dev/null\n";
  // Keeps a missing last file from becoming the script's exit status.
  script += "true\n";
  ThrowawayOptions options;
  options.binds = {scratch.Path()};
  const RunResult result = ShellInThrowawayRoot(script, options);
  Outcome outcome;
  // Both streams together serve as the message of failed checks; the parsing below uses standard
  // output alone.
  outcome.out = result.out + result.err;
  const std::string mark = "=== screen\n";
  // Collects the captures in step order. Each one runs to the next "=== ", so a dialog that showed
  // that text itself would be cut short there. The search resumes one character further on, as the
  // position still points at the current marker.
  for (std::size_t at = result.out.find(mark); at != std::string::npos; at = result.out.find(mark, at + 1)) {
    const std::size_t next = result.out.find("=== ", at + mark.size());
    outcome.screens.push_back(result.out.substr(at + mark.size(), next - at - mark.size()));
  }
  // Its last line: product paths fall back to their defaults with an
  // assertion report before it, as the probe's archive has no resource.xml.
  outcome.probeErr = Section(result.out, "result");
  // The search starts two characters before the end to step over the final newline. In
  // "report\nexit=0\n", 14 characters, it starts at 12 and finds the newline at 6, leaving
  // "exit=0\n". A text of one line has no earlier newline and stays whole.
  const std::size_t lastLine =
      outcome.probeErr.rfind('\n', outcome.probeErr.size() >= 2 ? outcome.probeErr.size() - 2 : 0);
  if (lastLine != std::string::npos && lastLine + 1 < outcome.probeErr.size())
    outcome.probeErr = outcome.probeErr.substr(lastLine + 1);
  outcome.status = Section(result.out, "status");
  auto read = [&](const std::string& name) { return Exists(scratch / name) ? ReadFile(scratch / name) : ""; };
  outcome.log = read("log");
  outcome.serverLog = read("server");
  outcome.proxyLog = read("proxy");
  outcome.toolRecord = read("tool");
  outcome.sudoRecord = read("sudo");
  outcome.xdgRecord = read("xdg");
  // A non-fatal check, so the outcome is still returned and the test can report its own findings
  // as well.
  EXPECT_EQ(result.out.find("=== unfinished"), std::string::npos) << result.out;
  return outcome;
}

// The screen's text without the frames, blanks collapsed, so that a message
// reflowed over several rows compares with its text.
std::string Flat(const std::string& screen) {
  std::string text;
  for (std::size_t i = 0; i < screen.size();) {
    const unsigned char c = static_cast<unsigned char>(screen[i]);
    // The test covers any three-byte UTF-8 character with this lead byte, not just frames, and
    // turns it into one blank. Without the skip of three, the two following bytes would remain as
    // stray characters in the text.
    if (c == 0xE2 && i + 2 < screen.size()) {  // box drawing, U+2500 block
      text += ' ';
      i += 3;
      continue;
    }
    text += (c == '\n' || c == '\t') ? ' ' : screen[i];
    ++i;
  }
  // Leading blanks vanish and inner runs shrink to one, but a single blank may remain at the end.
  std::string flat;
  for (char c : text) {
    if (c == ' ' && (flat.empty() || flat.back() == ' ')) continue;
    flat += c;
  }
  return flat;
}

// Expected texts pass through the same folding as the screen, so a difference in blanks alone does
// not fail a comparison.
std::string FlatText(std::string text) { return Flat(text); }

// Each row's longest run of text between frame characters: the top window
// where it overlaps the frames and text of the one below.
std::string TopText(const std::string& screen) {
  // Flat alone would weave the lower window's words into a message that wraps over several rows.
  // Here each row contributes one piece, and the pieces are joined with blanks so that the wrapped
  // message reads on. Shorter texts on the same row are lost, which is why Shows looks at both
  // views.
  std::string out;
  std::istringstream rows(screen);
  for (std::string row; std::getline(rows, row);) {
    std::string longest;
    std::string current;
    // Ends the current run and keeps it if it is strictly longer than the best so far, so the
    // leftmost of equally long runs wins. Trimming comes first; otherwise a wide stretch of
    // padding could beat real text.
    auto finish = [&] {
      const std::string flat = Flat(current);
      const std::size_t begin = flat.find_first_not_of(' ');
      const std::string trimmed =
          begin == std::string::npos ? "" : flat.substr(begin, flat.find_last_not_of(' ') - begin + 1);
      if (trimmed.size() > longest.size()) longest = trimmed;
      current.clear();
    };
    for (std::size_t i = 0; i < row.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(row[i]);
      if (c == 0xE2 && i + 2 < row.size()) {
        finish();
        // Two here and one from the loop header skip the three bytes of the frame character.
        i += 2;
        continue;
      }
      current += row[i];
    }
    // Text after the last frame character, or a row without any, has no closing frame to end it.
    finish();
    if (!longest.empty()) out += longest + " ";
  }
  return out;
}

// True if either view of the screen holds the text, so a negative check means that it appears in
// neither. An empty text is found on any screen.
bool Shows(const std::string& screen, const std::string& text) {
  const std::string wanted = FlatText(text);
  return Flat(screen).find(wanted) != std::string::npos || TopText(screen).find(wanted) != std::string::npos;
}

// The tool's calls, each its argument vector after the program path.
std::vector<std::vector<std::string>> ToolCalls(const std::string& record) {
  // Splits the record at its NUL bytes, then reads groups of an argument count, two more fields
  // that are skipped, and that many arguments. The fields "2", a, b, "-o", "register" give the
  // call {"-o", "register"}, and the next group starts five fields on. Each field, the last
  // included, must end in NUL, and each group must be complete.
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < record.size();) {
    const std::size_t end = record.find('\0', at);
    fields.push_back(record.substr(at, end - at));
    at = end + 1;
  }
  std::vector<std::vector<std::string>> calls;
  for (std::size_t i = 0; i + 2 < fields.size();) {
    const std::size_t count = std::stoul(fields[i]);
    calls.emplace_back(fields.begin() + static_cast<long>(i) + 3, fields.begin() + static_cast<long>(i + 3 + count));
    i += 3 + count;
  }
  return calls;
}

// A final newline adds no empty last element, so the size is the number of lines written.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Requests the server logged, as "METHOD path" lines.
std::vector<std::string> Requests(const std::string& serverLog) {
  // Picks the log lines by their literal text, so it depends on the server writing a blank after
  // each colon. A value ends at the next quote and is not unescaped. A line with "method": "POST"
  // and "path": "/bc/device" becomes "POST /bc/device".
  std::vector<std::string> out;
  for (const std::string& line : Lines(serverLog)) {
    if (line.find("\"event\": \"request\"") == std::string::npos) continue;
    const auto field = [&line](const std::string& name) {
      const std::string key = "\"" + name + "\": \"";
      const std::size_t at = line.find(key);
      if (at == std::string::npos) return std::string();
      const std::size_t start = at + key.size();
      return line.substr(start, line.find('"', start) - start);
    };
    out.push_back(field("method") + " " + field("path"));
  }
  return out;
}

// Makes a JSON string by escaping quotes and backslashes alone; control characters pass unchanged,
// so bodies have to stay on one line.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One scripted reply. The body is a JSON string even when it holds JSON itself, so {"a":1} is
// stored as "{\"a\":1}".
std::string Entry(int status, const std::string& body = "") {
  return "{\"status\": " + std::to_string(status) + ", \"body\": " + Quoted(body) + "}";
}

// Joins replies into a JSON array for a path that should answer differently from one request to
// the next. It needs at least one entry, because the opening bracket is written together with the
// first.
std::string List(const std::vector<std::string>& entries) {
  std::string out;
  for (const std::string& e : entries) out += (out.empty() ? "[" : ", ") + e;
  return out + "]";
}

class AccountDialogs : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so without root the tests count as
    // skipped and not as failed.
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
};

// ---- The credentials dialog and the account test.

std::string AccountScript(const std::string& head) { return "{\"/api/1/users/self/machines\": " + head + "}"; }

const char kPrompt[] = "Enter the backup account credentials";
// The option values differ from anything the tests type, so a check can tell which of the two
// reached the tool.
const std::string kCredentials =
    std::string("credentials oauth2=0 vesk=") + kServer + " login=optlogin password=optpass";

// Follows typed values from the dialog through the account request to the tool's command line. The
// login contains an apostrophe, which has to arrive as one unchanged argument.
TEST_F(AccountDialogs, CredentialsTypedAndAcceptedReachTheTool) {
  ProbeRun run;
  run.serverScript = AccountScript(Entry(204));
  run.args = kCredentials;
  // Ten backspaces are more than either preset value needs: "optlogin" has eight characters and
  // "optpass" seven.
  const std::string erase = "BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace";
  // The last Tab leaves the password field for the button. Enter belongs to the second step, so it
  // is pressed after the typed login has been drawn and captured.
  run.steps = {{kPrompt, erase + " t y p e d ' u Tab " + erase + " s 3 c r 3 t Tab"},
               {"typed'u", "Enter", Await::Handled}};
  Outcome o = RunProbe(run);
  ASSERT_GE(o.screens.size(), 1u) << o.out;
  const std::string& first = o.screens[0];
  EXPECT_TRUE(Shows(first, "Qirel Davidoviza Rodiz")) << first;
  EXPECT_TRUE(Shows(first,
                    "Enter the backup account credentials to register this machine in the management server. "
                    "Do not enter the administrator credentials."))
      << first;
  EXPECT_TRUE(Shows(first, "Login:")) << first;
  EXPECT_TRUE(Shows(first, "Password:")) << first;
  EXPECT_TRUE(Shows(first, "optlogin")) << first;
  // The preset password is in the field but must not be readable on the screen.
  EXPECT_FALSE(Shows(first, "optpass")) << first;
  EXPECT_TRUE(Shows(first, "Next >")) << first;
  EXPECT_TRUE(Shows(first, "Cancel")) << first;
  EXPECT_EQ(o.probeErr, "waits=0 result=1\n") << o.out;
  const auto calls = ToolCalls(o.toolRecord);
  ASSERT_EQ(calls.size(), 1u) << o.out;
  const std::vector<std::string> argv = {"-o", "register", "--raw", "-a",      kServer, "-s", "zqs",
                                         "-t", "cloud",    "-u",    "typed'u", "-b",    "-p", "czNjcjN0"};
  EXPECT_EQ(calls[0], argv);
  EXPECT_EQ(Requests(o.serverLog), std::vector<std::string>{"HEAD /api/1/users/self/machines"});
  // base64 of "typed'u:s3cr3t".
  EXPECT_NE(o.serverLog.find("\"Basic dHlwZWQndTpzM2NyM3Q=\""), std::string::npos) << o.serverLog;
  EXPECT_NE(o.log.find(std::string("Credentials checker begin. Address: ") + kServer + ", User: typed'u\n"),
            std::string::npos)
      << o.log;
  EXPECT_NE(o.log.find("Credentials checker result: true\n"), std::string::npos) << o.log;
  // The log must hide the password both as typed and in the encoded form handed to the tool.
  EXPECT_EQ(o.log.find("s3cr3t"), std::string::npos) << o.log;
  EXPECT_EQ(o.log.find("czNjcjN0"), std::string::npos) << o.log;
}

// Two backspaces and three letters turn "optlogin" into "optlogxxx", which the server refuses. The
// dialog that follows must offer the option value again, not the edited one.
TEST_F(AccountDialogs, WrongCredentialsShowTheOptionValuesAgain) {
  ProbeRun run;
  // The first account request gets 401 and the second 204, so the same dialog flow first fails and
  // then succeeds.
  run.serverScript = AccountScript(List({Entry(401), Entry(204)}));
  run.args = kCredentials;
  run.steps = {{kPrompt, "BSpace BSpace x x x Tab Tab Enter"},
               {"The credentials are incorrect.", "Enter"},
               {kPrompt, "Tab Tab Enter", Await::Handled}};
  Outcome o = RunProbe(run);
  ASSERT_EQ(o.screens.size(), 3u) << o.out;
  EXPECT_TRUE(Shows(o.screens[1], "Error")) << o.screens[1];
  EXPECT_TRUE(Shows(o.screens[1], "Exit")) << o.screens[1];
  EXPECT_TRUE(Shows(o.screens[2], "optlogin")) << o.screens[2];
  EXPECT_FALSE(Shows(o.screens[2], "optlogxxx")) << o.screens[2];
  EXPECT_EQ(o.probeErr, "waits=0 result=1\n") << o.out;
  const auto calls = ToolCalls(o.toolRecord);
  ASSERT_EQ(calls.size(), 1u);
  // Element 10 is the value after "-u" in the argument order checked in full by the test above.
  EXPECT_EQ(calls[0][10], "optlogin");
  EXPECT_NE(o.log.find("Credentials checker result: false\n"), std::string::npos) << o.log;
  EXPECT_NE(o.log.find("User: optlogxxx\n"), std::string::npos) << o.log;
}

// In each case the first attempt fails with its own message, the error window is left, and the
// dialog that returns is cancelled. One Tab more than for "Next >" reaches "Cancel".
TEST_F(AccountDialogs, FailedTestsShowTheirMessagesAndCancelEndsWithZero) {
  const struct {
    std::string name;
    std::string script;
    std::string vesk;
    std::string message;
  } cases[] = {
      {"server_error", AccountScript(Entry(500)), kServer,
       std::string("Cannot connect to the account server. Cannot connect to server '") + kServer +
           "' by using port '8443'."},
      {"transfer_error", "", "https://127.0.0.1:8444/",
       "HTTP transfer error: Cannot connect to server 'https://127.0.0.1:8444' by using port '8444'."},
      {"other_code", AccountScript(Entry(423)), kServer, "Unexpected error. Return code: 6553605"},
  };
  for (const auto& c : cases) {
    ProbeRun run;
    run.serverScript = c.script;
    run.args = "credentials oauth2=0 login=u password=p vesk=" + c.vesk;
    // "Exit" is the error window's button, so the second step waits for that window whatever its
    // message.
    run.steps = {{kPrompt, "Tab Tab Enter"}, {"Exit", "Enter"}, {kPrompt, "Tab Tab Tab Enter"}};
    Outcome o = RunProbe(run);
    ASSERT_EQ(o.screens.size(), 3u) << c.name << o.out;
    EXPECT_TRUE(Shows(o.screens[1], c.message)) << c.name << "\n" << o.screens[1];
    // The hint about the connection belongs to the two cases that count as connection failures; a
    // status such as 423 shows the bare return code.
    if (c.name != "other_code") {
      EXPECT_TRUE(Shows(o.screens[1],
                        "Ensure that Internet connection is established and the firewall is not "
                        "blocking the specified port, then try again."))
          << c.name << "\n"
          << o.screens[1];
    }
    // Cancelling this dialog ends the process with status 0, so the probe prints its "exit=" line
    // in place of "result=". The device-grant dialog, by contrast, returns to its caller when
    // cancelled.
    EXPECT_EQ(o.probeErr, "exit=0\n") << c.name << o.out;
    EXPECT_EQ(o.status, "0\n") << c.name;
    EXPECT_TRUE(o.toolRecord.empty()) << c.name;
    EXPECT_NE(o.log.find("Credentials checker exception: "), std::string::npos) << c.name << o.log;
  }
}

// Without the screen the option values go straight to the tool, with no dialog and no account test
// in between.
TEST_F(AccountDialogs, UnattendedTakesTheOptionsWithoutARequest) {
  ProbeRun run;
  run.serverScript = AccountScript(Entry(204));
  run.newt = false;
  run.args = "credentials oauth2=0 login=u password=p";
  Outcome o = RunProbe(run);
  EXPECT_EQ(o.probeErr, "waits=0 result=1\n") << o.out;
  EXPECT_TRUE(Requests(o.serverLog).empty()) << o.serverLog;
  const auto calls = ToolCalls(o.toolRecord);
  ASSERT_EQ(calls.size(), 1u) << o.out;
  // Without the vesk option the default registration address.
  EXPECT_EQ(calls[0][4], "https://cloud.qirel-davidoviza.example");
  // The checker's begin and result lines share this prefix, so its absence rules out an account
  // test against any address, not just the scripted server.
  EXPECT_EQ(o.log.find("Credentials checker"), std::string::npos) << o.log;
}

// The registry names the proxy in both runs, while the options name it in the second run alone. A
// CONNECT line must therefore appear in the second run and nothing in the first, where the server
// is reached directly.
TEST_F(AccountDialogs, OnlyTheProxyOptionsCarryTheAccountTest) {
  for (const bool withOption : {false, true}) {
    ProbeRun run;
    run.serverScript = AccountScript(Entry(204));
    // Through a proxy the server has a name only the proxy resolves: this
    // machine's own names never go through one.
    run.args = withOption ? "credentials oauth2=0 vesk=https://proxied.invalid:8443 login=optlogin password=optpass"
                            " http_proxy_host=127.0.0.1 http_proxy_port=@PROXY@"
                          : kCredentials;
    // The registry's proxy names the CONNECT stand-in as well.
    run.setup = ShellQuote(REGISTER_PROBE) + " setproxy 127.0.0.1 \"$PROXY\"\n";
    run.steps = {{kPrompt, "Tab Tab Enter"}};
    Outcome o = RunProbe(run);
    EXPECT_EQ(o.probeErr, "waits=0 result=1\n") << o.out;
    // One request in each run shows that the server was reached both ways, through the proxy and
    // without it.
    EXPECT_EQ(Requests(o.serverLog).size(), 1u) << o.serverLog;
    if (withOption) {
      EXPECT_NE(o.proxyLog.find("CONNECT proxied.invalid:8443 HTTP/1.1"), std::string::npos) << o.proxyLog;
    } else {
      EXPECT_EQ(o.proxyLog, "") << o.proxyLog;
    }
  }
}

// ---- The device-grant dialog.

const char kMainText[] = "To complete the setup";
const std::string kOAuth2 = std::string("oauth2 oauth2=1 vesk=") + kServer;

// The server's answer to the device request. Both times are in seconds: expiresIn feeds the
// countdown on the screen and interval sets the pause between polls. The tests expect @BASE@ to
// come out as kServer. The code is inserted without escaping, so it must not contain quotes.
std::string DeviceBody(const std::string& userCode, int expiresIn, int interval,
                       const std::string& complete = "@BASE@/activate?code=U") {
  return "{\"device_code\":\"SECRET-DEVICE\",\"user_code\":\"" + userCode +
         "\",\"verification_uri\":\"@BASE@/act\",\"verification_uri_complete\":\"" + complete +
         "\",\"expires_in\":" + std::to_string(expiresIn) + ",\"interval\":" + std::to_string(interval) + "}";
}

// Scripts the three addresses of the grant: discovery, device request and token polling. The last
// two take either one Entry or a List of them.
std::string GrantScript(const std::string& device, const std::string& token) {
  return "{\"/bc/.well-known/openid-configuration\": " +
         Entry(200, R"({"device_authorization_endpoint":"@BASE@/bc/device","token_endpoint":"@BASE@/bc/token"})") +
         ", \"/bc/device\": " + device + ", \"/bc/token\": " + token + "}";
}

// In the OAuth2 device flow this error tells the client to keep polling, so a script of nothing
// else leaves the dialog open until the user acts.
std::string Pending() { return Entry(400, R"({"error":"authorization_pending"})"); }

// Mode 2 trusts the registry's CA location: the CA of the probe's archive.
std::string TrustTheTestCa() {
  // A separate run of the probe that stores the setting, so it has to be part of the setup, ahead
  // of the run under test.
  return ShellQuote(REGISTER_PROBE) + " setcurl CACertificatesLocation " +
         ShellQuote(std::string(ACCOUNT_CERTS) + "/ca.pem") + "\n";
}

// "HH:MM:SS" after "<code> (expires in ", or "".
std::string Countdown(const std::string& screen, const std::string& code) {
  // Takes a fixed eight characters: "USER-CODE (expires in 00:09:58)" gives "00:09:58". A text cut
  // off at the end would be shorter, which is why the tests check the size before they trust a
  // comparison.
  const std::string flat = Flat(screen);
  const std::string mark = code + " (expires in ";
  const std::size_t at = flat.find(mark);
  return at == std::string::npos ? std::string() : flat.substr(at + mark.size(), 8);
}

TEST_F(AccountDialogs, DeviceGrantWindowsCountDownAndTheTokenRegisters) {
  ProbeRun run;
  // Eight pending answers at an interval of one second keep the info window open for several
  // seconds, long enough for two captures, before the ninth delivers the token.
  std::vector<std::string> polls(8, Pending());
  polls.push_back(Entry(200, R"({"access_token":"T0ken-xyz","refresh_token":"RT-SECRET"})"));
  run.serverScript = GrantScript(Entry(200, DeviceBody("USER-CODE", 600, 1)), List(polls));
  run.setup = TrustTheTestCa();
  run.args = kOAuth2;
  // The window's timer keeps it from looking idle: the first capture once the
  // row below the countdown is drawn, the second once the countdown's rows
  // change, which is its tick unless the poll's end closed the window.
  run.steps = {{kMainText, "BTab Enter"}, {"Close", ""}, {"(expires in", "", Await::Changed}};
  Outcome o = RunProbe(run);
  ASSERT_EQ(o.screens.size(), 3u) << o.out;
  const std::string& main = o.screens[0];
  EXPECT_TRUE(Shows(main, "Qirel Davidoviza Rodiz")) << main;
  EXPECT_TRUE(Shows(main,
                    "To complete the setup, register the machine in the Qirel Davidoviza service. Please do "
                    "not quit the setup program until you confirm the registration!"))
      << main;
  for (const char* label : {"Show registration info", "Register the machine", "Cancel"})
    EXPECT_TRUE(Shows(main, label)) << label << "\n" << main;
  const std::string& info = o.screens[1];
  EXPECT_TRUE(Shows(info, "Registration info")) << info;
  EXPECT_TRUE(Shows(info,
                    "You can copy the registration link and code and perform the registration steps on a "
                    "different machine."))
      << info;
  EXPECT_TRUE(Shows(info, "Registration link:")) << info;
  EXPECT_TRUE(Shows(info, std::string(kServer) + "/act")) << info;
  EXPECT_TRUE(Shows(info, "Close")) << info;
  const std::string before = Countdown(info, "USER-CODE");
  const std::string after = Countdown(o.screens[2], "USER-CODE");
  // Ten minutes at most, counting down (same-width texts compare as times).
  EXPECT_EQ(before.size(), 8u) << info;
  EXPECT_LE(before, "00:10:00") << info;
  EXPECT_EQ(after.size(), 8u) << o.screens[2];
  EXPECT_LT(after, before) << "the countdown did not tick";
  // The poll's end closed the info window; the token run followed.
  EXPECT_EQ(o.probeErr, "waits=0 result=1\n") << o.out;
  const auto calls = ToolCalls(o.toolRecord);
  ASSERT_EQ(calls.size(), 1u) << o.out;
  // A token run passes "--token" and has no user or password arguments, unlike the credentials
  // run.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"-o", "register", "--raw", "-s", "zqs", "-t", "cloud", "-a", kServer,
                                                "--token", "T0ken-xyz"}));
  const auto requests = Requests(o.serverLog);
  // The number of polls depends on timing, so the first two requests and the last are compared and
  // the polls in between are left open.
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0], "GET /bc/.well-known/openid-configuration");
  EXPECT_EQ(requests[1], "POST /bc/device");
  EXPECT_EQ(requests.back(), "POST /bc/token");
  // The user code may be logged because the user has to see it anyway; the device code and the
  // token appear as asterisks. The logged port is 443 although the address carries 8443, and the
  // requests still reach 8443.
  for (const char* line : {"Running registration using OAuth2 device flow\n",
                           "Registration server url:<https://127.0.0.1:8443> port:<443>\n",
                           "BC url:<https://127.0.0.1:8443/bc> port:<443>\n", "dev:<********>, user:<USER-CODE>",
                           "Token acquired, starting actual registration\n", "--token ********"})
    EXPECT_NE(o.log.find(line), std::string::npos) << line << "\n" << o.log;
  for (const char* secret : {"SECRET-DEVICE", "T0ken-xyz", "RT-SECRET"})
    EXPECT_EQ(o.log.find(secret), std::string::npos) << secret << "\n" << o.log;
}

TEST_F(AccountDialogs, ExpiredCodeIsReplacedWhileTheMainWindowStays) {
  ProbeRun run;
  // The third poll reports the code as expired, which must lead to a second device request. The
  // forty pending answers after it keep the new code alive while the remaining steps are played.
  std::vector<std::string> polls = {Pending(), Pending(), Entry(400, R"({"error":"expired_token"})")};
  for (int i = 0; i < 40; ++i) polls.push_back(Pending());
  run.serverScript = GrantScript(
      List({Entry(200, DeviceBody("OLD-CODE", 600, 1)), Entry(200, DeviceBody("NEW-CODE", 300, 1))}), List(polls));
  run.setup = TrustTheTestCa();
  run.args = kOAuth2;
  // Focus starts on "Register the machine": BTab goes back to "Show registration info" and Tab on
  // to "Cancel". Once the expired code's window has closed by itself, focus is still on the info
  // button, so Enter alone opens it again, and from there two Tabs reach "Cancel".
  run.steps = {{kMainText, "BTab Enter"},
               {"OLD-CODE", ""},
               {"Registration code:", "Enter", Await::Gone},
               {"NEW-CODE", "Enter"},
               {"Registration code:", "Tab Tab Enter", Await::Gone}};
  Outcome o = RunProbe(run);
  ASSERT_EQ(o.screens.size(), 5u) << o.out;
  EXPECT_TRUE(Shows(o.screens[2], kMainText)) << o.screens[2];
  // A fresh countdown from the new code's five minutes.
  const std::string fresh = Countdown(o.screens[3], "NEW-CODE");
  // The old code had ten minutes, so a value of at most five shows that the countdown was
  // restarted. The lower bound leaves thirty seconds for opening and capturing the window.
  EXPECT_EQ(fresh.size(), 8u) << o.screens[3];
  EXPECT_LE(fresh, "00:05:00") << o.screens[3];
  EXPECT_GE(fresh, "00:04:30") << o.screens[3];
  EXPECT_FALSE(Shows(o.screens[3], "OLD-CODE")) << o.screens[3];
  EXPECT_EQ(o.probeErr, "waits=0 result=0\n") << o.out;
  // One request for each code: neither a missing replacement nor a repeated one passes.
  int devicePosts = 0;
  for (const std::string& request : Requests(o.serverLog)) devicePosts += request == "POST /bc/device";
  EXPECT_EQ(devicePosts, 2);
  EXPECT_NE(o.log.find("Registration was cancelled by user\n"), std::string::npos) << o.log;
  EXPECT_TRUE(o.toolRecord.empty());
}

TEST_F(AccountDialogs, CancelRightAfterOpeningReturnsAtOnce) {
  ProbeRun run;
  // A 30-second interval: waiting it out would outlast the driver's wait.
  run.serverScript = GrantScript(Entry(200, DeviceBody("USER-CODE", 600, 30)), Pending());
  run.setup = TrustTheTestCa();
  run.args = kOAuth2;
  run.steps = {{kMainText, "Tab Enter"}};
  Outcome o = RunProbe(run);
  EXPECT_EQ(o.probeErr, "waits=0 result=0\n") << o.out;
  int tokenPosts = 0;
  for (const std::string& request : Requests(o.serverLog)) tokenPosts += request == "POST /bc/token";
  // A first poll may or may not have gone out before the key was handled, so none and one are both
  // accepted; a second would mean the interval was waited out.
  EXPECT_LE(tokenPosts, 1);
  EXPECT_NE(o.log.find("Registration was cancelled by user\n"), std::string::npos) << o.log;
}

TEST_F(AccountDialogs, DeviceRequestRefusedIsShownAndRegisterFails) {
  ProbeRun run;
  // The failing reply carries secrets, one of them in a nested object, because the reply's body is
  // written to the log. The checks below require the body to be there with the values masked at
  // both depths.
  run.serverScript = GrantScript(
      Entry(500, R"({"device_code":"SECRET-DEVICE","access_token":"AT-SECRET","x":{"id_token":"IT-SECRET"}})"),
      Pending());
  run.setup = TrustTheTestCa();
  run.args = kOAuth2;
  run.steps = {{"Failed to connect to machine", "Enter"}};
  Outcome o = RunProbe(run);
  ASSERT_EQ(o.screens.size(), 1u) << o.out;
  EXPECT_TRUE(Shows(o.screens[0], "Failed to connect to machine 'https://127.0.0.1:8443/bc'. HTTP status code: 500."))
      << o.screens[0];
  EXPECT_EQ(o.probeErr, "waits=0 result=0\n") << o.out;
  EXPECT_NE(o.log.find("Reply code: 500\nBody:\n"), std::string::npos) << o.log;
  EXPECT_NE(o.log.find("\"********\""), std::string::npos) << o.log;
  for (const char* secret : {"SECRET-DEVICE", "AT-SECRET", "IT-SECRET"})
    EXPECT_EQ(o.log.find(secret), std::string::npos) << secret << "\n" << o.log;
  EXPECT_TRUE(o.toolRecord.empty());
}

// Runs the browser button under different surroundings. The first case alone may start anything;
// the others lack a display, the xdg-open program, an acceptable address or a calling user other
// than root, and must show the matching message instead.
TEST_F(AccountDialogs, BrowserStartsOnlyAsTheCallingUser) {
  const std::string started = "Attempting to start the web browser.";
  const std::string failed =
      "Failed to launch the web browser. Please confirm the registration manually by using the registration "
      "information.";
  const std::string noDisplay =
      "Failed to launch the web browser. No display available. Please confirm the registration manually by using "
      "the registration information.";
  const struct {
    std::string name;
    std::string environment;
    std::string setup;
    std::string complete;
    std::string message;
  } cases[] = {
      {"sudo_user", "DISPLAY=:0 SUDO_USER=nobody", SudoStandIn() + XdgOpenStandIn(), "@BASE@/activate?code=U&x=1",
       started},
      {"no_display", "SUDO_USER=nobody", SudoStandIn() + XdgOpenStandIn(), "@BASE@/activate", noDisplay},
      {"no_xdg_open", "DISPLAY=:0 SUDO_USER=nobody", SudoStandIn(), "@BASE@/activate", failed},
      {"not_https", "DISPLAY=:0 SUDO_USER=nobody", SudoStandIn() + XdgOpenStandIn(), "http://127.0.0.1:8443/a", failed},
      {"blank_in_uri", "DISPLAY=:0 SUDO_USER=nobody", SudoStandIn() + XdgOpenStandIn(), "@BASE@/a b", failed},
      {"root_without_sudo_user", "DISPLAY=:0", SudoStandIn() + XdgOpenStandIn(), "@BASE@/activate", failed},
      {"sudo_user_root", "DISPLAY=:0 SUDO_USER=root", SudoStandIn() + XdgOpenStandIn(), "@BASE@/activate", failed},
  };
  for (const auto& c : cases) {
    ProbeRun run;
    // With an interval of 30 seconds and pending answers, the polling does not close the window
    // while the steps are played.
    run.serverScript = GrantScript(Entry(200, DeviceBody("USER-CODE", 600, 30, c.complete)), Pending());
    run.setup = TrustTheTestCa() + c.setup;
    run.environment = c.environment;
    run.args = kOAuth2;
    // The steps wait for a short beginning that fits each message; the full wording is checked on
    // the captured screen through Shows, which copes with line wrapping.
    const std::string shown = c.message == started ? "Attempting to start" : "Failed to launch the web browser.";
    run.steps = {{kMainText, "Enter"}, {shown, "Enter"}, {shown, "Tab Enter", Await::Gone}};
    Outcome o = RunProbe(run);
    ASSERT_GE(o.screens.size(), 2u) << c.name << o.out;
    EXPECT_TRUE(Shows(o.screens[1], c.message)) << c.name << "\n" << o.screens[1];
    EXPECT_EQ(o.probeErr, "waits=0 result=0\n") << c.name << o.out;
    if (c.message == started) {
      EXPECT_TRUE(Shows(o.screens[1], "Registration info")) << o.screens[1];
      const std::vector<std::string> sudo = Lines(o.sudoRecord);
      // Five arguments and the recorder's line about the streams.
      ASSERT_EQ(sudo.size(), 6u) << o.sudoRecord;
      EXPECT_EQ(sudo[0], "-i");
      EXPECT_EQ(sudo[1], "-u");
      EXPECT_EQ(sudo[2], "nobody");
      // The program is compared by its last path component, so the directory it was found in does
      // not matter.
      EXPECT_EQ(sudo[3].substr(sudo[3].rfind('/')), "/xdg-open") << sudo[3];
      EXPECT_EQ(sudo[4], std::string(kServer) + "/activate?code=U&x=1");
      EXPECT_EQ(sudo[5], "streams /dev/null /dev/null /dev/null");
      EXPECT_EQ(o.xdgRecord, std::string(kServer) + "/activate?code=U&x=1\nstreams /dev/null /dev/null /dev/null\n");
      EXPECT_NE(o.log.find("RegisterNow trying to launch web browser...\n"), std::string::npos) << o.log;
    } else {
      // A refusal is decided before any process starts, so not even sudo may have been called.
      EXPECT_EQ(o.sudoRecord, "") << c.name;
      EXPECT_EQ(o.xdgRecord, "") << c.name;
      EXPECT_NE(o.log.find("RegisterNow"), std::string::npos) << c.name << o.log;
    }
  }
}

TEST_F(AccountDialogs, UnreachableDeviceEndpointIsShownAndRegisterFails) {
  ProbeRun run;
  // Discovery succeeds but points the device request at port 8444, where nothing listens. The
  // message is expected to name the base address together with the port that failed. No token
  // endpoint is given, as the flow ends before it is needed.
  run.serverScript = "{\"/bc/.well-known/openid-configuration\": " +
                     Entry(200, R"({"device_authorization_endpoint":"https://127.0.0.1:8444/bc/device"})") + "}";
  run.setup = TrustTheTestCa();
  run.args = kOAuth2;
  run.steps = {{"Cannot connect to the account server.", "Enter"}};
  Outcome o = RunProbe(run);
  ASSERT_EQ(o.screens.size(), 1u) << o.out;
  EXPECT_TRUE(Shows(o.screens[0],
                    "Cannot connect to the account server. Cannot connect to server "
                    "'https://127.0.0.1:8443/bc' by using port '8444'."))
      << o.screens[0];
  EXPECT_EQ(o.probeErr, "waits=0 result=0\n") << o.out;
  EXPECT_NE(o.log.find("Error was thrown from GetDeviceAuthorizationData:\n"), std::string::npos) << o.log;
}

TEST_F(AccountDialogs, FinishedPollClosesTheBrowserWindow) {
  ProbeRun run;
  // Four pending answers at one second each leave time to open the browser window and capture it
  // before the fifth refuses access.
  run.serverScript =
      GrantScript(Entry(200, DeviceBody("USER-CODE", 600, 1)),
                  List({Pending(), Pending(), Pending(), Pending(), Entry(400, R"({"error":"access_denied"})")}));
  run.setup = TrustTheTestCa() + SudoStandIn() + XdgOpenStandIn();
  run.environment = "DISPLAY=:0 SUDO_USER=nobody";
  run.args = kOAuth2;
  // The second step captures the window and presses nothing, so the run can finish only if the
  // window closes by itself.
  run.steps = {{kMainText, "Enter"}, {"Attempting to start the web browser.", ""}};
  Outcome o = RunProbe(run);
  ASSERT_EQ(o.screens.size(), 2u) << o.out;
  // Nobody pressed "OK": the poll's end closed the window.
  EXPECT_EQ(o.probeErr, "waits=0 result=0\n") << o.out;
  EXPECT_NE(o.log.find("Failed to acquire token\n"), std::string::npos) << o.log;
  EXPECT_NE(o.log.find("Finished auth polling, status: 1, code: 400"), std::string::npos) << o.log;
  // The browser had been started, so the window that closed was the one shown after a launch.
  EXPECT_FALSE(o.xdgRecord.empty());
}

}  // namespace

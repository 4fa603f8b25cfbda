// The registration tool's runs against the stand-ins, inside the throw-away
// root: the command lines as the programs received them, the attempts and
// waits, what the user sees and what the log keeps.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

const char kTool[] = "/usr/lib/Zorvani/QuenmarkTool/Quenmark";
const char kShell[] = "/usr/sbin/tolvarun";
const char kState[] = "/var/lib/registration-stand-in";

// One call as a stand-in recorded it.
struct Call {
  bool loaderEnvironment = false;
  std::vector<std::string> argv;  // the program path first
};

// A call is stored as an argument count, the loader flag, the program path and then the arguments.
// With a count of 2 it takes 3 + 2 = 5 fields, and argv gets the last three. Fields end in a NUL,
// the last one included, because arguments may contain newlines.
std::vector<Call> ParseRecord(const std::string& record) {
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < record.size();) {
    const std::size_t end = record.find('\0', at);
    fields.push_back(record.substr(at, end - at));
    at = end + 1;
  }
  std::vector<Call> calls;
  for (std::size_t i = 0; i + 2 < fields.size();) {
    const std::size_t count = std::stoul(fields[i]);
    Call call;
    call.loaderEnvironment = fields[i + 1] == "LD=1";
    call.argv.assign(fields.begin() + static_cast<long>(i) + 2, fields.begin() + static_cast<long>(i + 3 + count));
    calls.push_back(call);
    i += 3 + count;
  }
  return calls;
}

// The calls stay empty when no program was started, as no record exists then.
struct Outcome {
  RunResult run;  // the probe's status, standard output and error
  std::vector<Call> calls;
  std::string log;
};

// Installs the stand-ins, writes the scenario and runs the probe with the
// loader variables set, so that their removal shows.
Outcome RunStep(const std::string& scenario, const std::string& args) {
  // The scratch directory is bound into the throw-away root and is the way out for the record and
  // the log. Both are read before this object goes out of scope. The script ends in "true", so a
  // missing record does not fail it; the probe's own result has to be taken from the last line of
  // its error output.
  ScratchDir scratch("register");
  const std::string src = STAND_IN_DIR;
  const std::string script = "install -D -m755 " + ShellQuote(src + "/usr/lib/Zorvani/QuenmarkTool/Quenmark") + " " +
                             kTool + " && install -D -m755 " + ShellQuote(src + "/usr/sbin/tolvarun") + " " + kShell +
                             " && install -D -m755 " + ShellQuote(src + "/usr/lib/Zorvani/Morvantide/init_pelloq.py") +
                             " /usr/lib/Zorvani/Morvantide/init_pelloq.py && mkdir -p " + kState + " && printf '%s' " +
                             ShellQuote(scenario) + " > " + kState + "/scenario && LD_LIBRARY_PATH=/nowhere " +
                             ShellQuote(REGISTER_PROBE) + " " + args + " && cp " + kState + "/record " +
                             ShellQuote(scratch / "record") + " 2>/dev/null; cp /tmp/register.log " +
                             ShellQuote(scratch / "log") + "; true";
  Outcome outcome;
  ThrowawayOptions options;
  options.binds = {scratch.Path()};
  outcome.run = ShellInThrowawayRoot(script, options);
  if (Exists(scratch / "record")) outcome.calls = ParseRecord(ReadFile(scratch / "record"));
  if (Exists(scratch / "log")) outcome.log = ReadFile(scratch / "log");
  return outcome;
}

// The probe's report; product paths fall back to their defaults with an
// assertion report before it, as the probe has no resource archive.
std::string LastLine(const std::string& text) {
  // The final newline is left out of the search but kept in the result: "x\ny\n" gives "y\n". Text
  // without an earlier newline is returned whole, and empty text stays empty.
  const std::size_t end = text.size() > 0 && text.back() == '\n' ? text.size() - 1 : text.size();
  const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(start == std::string::npos || start >= end ? 0 : start + 1);
}

// Builds scenarios for repeated failures. A scenario line holds the exit code and the output of
// one call.
std::string Lines(int n, const std::string& line) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line + "\n";
  return out;
}

// Values that would change a shell command if they were not quoted.
const std::string kNasty = "a'b\"c$(touch /pwned)`id`;d\ne";

class RegisterRuns : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
  }
};

// Two failures and a success make three calls with two waits between them, and one dot per
// attempt. The three calls must have identical arguments.
TEST_F(RegisterRuns, CredentialsSucceedAtTheThirdAttempt) {
  Outcome o = RunStep("1 busy\n1 busy\n0 ok\n", "credentials oauth2=0 vesk=" + ShellQuote(kNasty) +
                                                    " login=" + ShellQuote("u'" + kNasty) + " password=abc");
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "Registering on management server...Success\n");
  EXPECT_EQ(LastLine(o.run.err), "waits=2 result=1\n");
  ASSERT_EQ(o.calls.size(), 3u);
  // The hostile address and login must arrive as single, unchanged arguments. The password travels
  // in base64, announced by -b: "abc" becomes "YWJj".
  const std::vector<std::string> argv = {kTool, "-o",    "register", "--raw",       "-a", kNasty, "-s",  "zqs",
                                         "-t",  "cloud", "-u",       "u'" + kNasty, "-b", "-p",   "YWJj"};
  for (const Call& call : o.calls) {
    EXPECT_EQ(call.argv, argv);
    EXPECT_FALSE(call.loaderEnvironment);
  }
  // The logged command line masks the password. The checks that follow look for both its encoded
  // and its plain form, as either would give it away.
  EXPECT_NE(o.log.find("-b -p ********\n"), std::string::npos) << o.log;
  EXPECT_EQ(o.log.find("YWJj"), std::string::npos) << o.log;
  EXPECT_EQ(o.log.find("abc"), std::string::npos) << o.log;
  EXPECT_NE(o.log.find("register_helper successful"), std::string::npos);
  EXPECT_FALSE(Exists("/pwned"));
}

// Sixteen attempts are the limit, and 15 waits show that there is none after the last. The tool's
// last reply is then shown: code 3 selects the server header, and the JSON description supplies
// "denied".
TEST_F(RegisterRuns, SixteenFailuresThenTheDisplay) {
  Outcome o = RunStep(Lines(16, "3 404;{\"error_description\":\"denied\"}"),
                      "credentials oauth2=0 vesk=https://m.example login=u password=p");
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(LastLine(o.run.err), "waits=15 result=0\n");
  EXPECT_EQ(o.calls.size(), 16u);
  EXPECT_NE(o.run.out.find("Registering on management server................"
                           "The registration failed due to a problem on the Management Server."),
            std::string::npos)
      << o.run.out;
  EXPECT_NE(o.run.out.find("on https://m.example or"), std::string::npos);
  EXPECT_NE(o.run.out.find("\ndenied\n"), std::string::npos) << o.run.out;
  EXPECT_NE(o.log.find("register_helper failed"), std::string::npos);
}

// An empty tenant leaves out --tenant altogether, and plain "https" adds no transport option. The
// pinned key arrives without its shell quotes, which shows that the quoting was undone exactly
// once.
TEST_F(RegisterRuns, TokenCommandLines) {
  const struct {
    const char* name;
    std::string args;
    std::vector<std::string> tail;  // after "--token <token>"
  } cases[] = {
      {"tenant_and_pinned_key",
       "tenant=" + ShellQuote(kNasty) + " reg_transport_pinned_public_key=" + ShellQuote(kNasty),
       {"--tenant", kNasty, "--pinnedpubkey", kNasty}},
      {"empty_tenant_ca_system", "tenant= reg_transport=https-ca-system", {"--ca-sys"}},
      {"ca_bundle", "reg_transport=https-ca-bundle", {"--ca-bundle"}},
      {"no_transport", "reg_transport=https", {}},
  };
  for (const auto& c : cases) {
    // The token differs from the other values, so that its absence from the
    // log shows.
    const std::string token = "tok3n" + kNasty;
    Outcome o = RunStep("0 \n", "token vesk=https://m.example token=" + ShellQuote(token) + " " + c.args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    ASSERT_EQ(o.calls.size(), 1u) << c.name;
    // The fixed head is the same for the four cases; what tenant and transport add follows the
    // token.
    std::vector<std::string> argv = {kTool,   "-o", "register",          "--raw",   "-s", "zqs", "-t",
                                     "cloud", "-a", "https://m.example", "--token", token};
    argv.insert(argv.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(o.calls[0].argv, argv) << c.name;
    EXPECT_FALSE(o.calls[0].loaderEnvironment);
    EXPECT_NE(o.log.find("--token ********"), std::string::npos) << o.log;
    EXPECT_EQ(o.log.find("tok3n"), std::string::npos) << c.name;
    EXPECT_EQ(o.run.out, "Registering on management server.Success\n") << c.name;
  }
}

// These commands differ from a registration in two ways: the loader variables stay in the
// program's environment, and nothing is checked on a progress line. An update is repeated like a
// registration, up to 16 times, while unregistering and the role initialisation are tried once.
TEST_F(RegisterRuns, UpdateUnregisterAndRoleInitialisation) {
  Outcome update = RunStep("1 a\n0 b\n", "update");
  EXPECT_EQ(LastLine(update.run.err), "waits=1 result=1\n");
  ASSERT_EQ(update.calls.size(), 2u);
  EXPECT_EQ(update.calls[0].argv,
            (std::vector<std::string>{kTool, "-o", "register", "--update", "-s", "zqs", "-t", "cloud"}));
  EXPECT_TRUE(update.calls[0].loaderEnvironment);
  EXPECT_EQ(update.run.out, "");

  Outcome updateFails = RunStep(Lines(16, "1 no"), "update");
  EXPECT_EQ(LastLine(updateFails.run.err), "waits=15 result=0\n");
  EXPECT_EQ(updateFails.calls.size(), 16u);

  Outcome unregister = RunStep("1 no\n", "unregister");
  EXPECT_EQ(LastLine(unregister.run.err), "waits=0 result=0\n");
  ASSERT_EQ(unregister.calls.size(), 1u);
  EXPECT_EQ(unregister.calls[0].argv, (std::vector<std::string>{kTool, "-o", "unregister", "-s", "qvorn"}));
  EXPECT_TRUE(unregister.calls[0].loaderEnvironment);

  // The script is started through the shell program, with address, login and encoded password as
  // separate arguments. The angle brackets in the login would be redirections if they were not
  // quoted.
  Outcome pelloq = RunStep("1 no\n", "pelloq oauth2=0 yrt_address=" + ShellQuote(kNasty) +
                                         " yrt_login=" + ShellQuote("<login>") + " yrt_password=abc");
  EXPECT_EQ(LastLine(pelloq.run.err), "waits=0 result=0\n");
  ASSERT_EQ(pelloq.calls.size(), 1u);
  EXPECT_EQ(pelloq.calls[0].argv, (std::vector<std::string>{kShell, "/usr/lib/Zorvani/Morvantide/init_pelloq.py",
                                                            kNasty, "<login>", "-base64", "YWJj"}));
  EXPECT_TRUE(pelloq.calls[0].loaderEnvironment);
  EXPECT_NE(pelloq.log.find("'<login>' ********\n"), std::string::npos) << pelloq.log;
  EXPECT_EQ(pelloq.log.find("YWJj"), std::string::npos);
  EXPECT_NE(pelloq.log.find("Failed to Init PELLOQ."), std::string::npos);

  // The password is missing, so the step is skipped before a program starts: no call is recorded,
  // and the log gives the reason.
  Outcome missing = RunStep("", "pelloq oauth2=0 yrt_address=a yrt_login=b");
  EXPECT_EQ(LastLine(missing.run.err), "waits=0 result=0\n");
  EXPECT_TRUE(missing.calls.empty());
  EXPECT_NE(missing.log.find("Skip Init PELLOQ - something (address/login/password) missed."), std::string::npos);
}

// The probe runs inside a tmux session of fixed size, so that the window can be read as text. The
// script waits until the call count is 3 and " 13%" is on the screen, captures it, and only then
// touches the release file. Releasing earlier could let the window close before the capture. The
// final wait for "done" lets the probe finish, so the log printed afterwards is complete.
TEST_F(RegisterRuns, ProgressWindowUnderTmux) {
  ScratchDir scratch("register-newt");
  const std::string src = STAND_IN_DIR;
  const std::string probe =
      ShellQuote(REGISTER_PROBE) + " --newt token vesk=https://m.example token=t; tmux wait-for -S done";
  const std::string script =
      "install -D -m755 " + ShellQuote(src + "/usr/lib/Zorvani/QuenmarkTool/Quenmark") + " " + kTool + " && mkdir -p " +
      kState + " && printf '1 a\\n1 b\\n0 c\\n' > " + kState + "/scenario && echo 3 > " + kState +
      "/hold && tmux new-session -d -x 100 -y 30 " + ShellQuote(probe) + " && until [ \"$(cat " + kState +
      "/count 2>/dev/null)\" = 3 ]; do sleep 0.05; done && until tmux capture-pane -p | grep -qF ' 13%'; do sleep "
      "0.05; "
      "done && tmux capture-pane -p > " +
      ShellQuote(scratch / "screen") + "; touch " + kState + "/release; tmux wait-for done; cat /tmp/register.log";
  ThrowawayOptions options;
  options.binds = {scratch.Path()};
  RunResult r = ShellInThrowawayRoot(script, options);
  ASSERT_EQ(r.status, 0) << r.err;
  // A missing capture gives an empty screen, so the checks below report it as an ordinary
  // mismatch.
  const std::string screen = Exists(scratch / "screen") ? ReadFile(scratch / "screen") : std::string();
  EXPECT_NE(screen.find("Registering on management server"), std::string::npos) << screen;
  EXPECT_NE(screen.find(" 13%"), std::string::npos) << screen;
  EXPECT_NE(r.out.find("Quenmark tool successful"), std::string::npos) << r.out;
}

}  // namespace

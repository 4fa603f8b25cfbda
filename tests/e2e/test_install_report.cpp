// The shipped dornick's final report end to end: for each status word an
// unattended install of the sample agent can be brought to by the stand-ins
// (failing services, a failing module build or load, Secure Boot states, a
// failing registration tool, another backup agent), the report it prints,
// the status word it logs and its exit status; and one run carrying every
// kind of secret, none of which may reach the log, a file others can read
// or a recorded command line.
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/install_run.h"

using namespace E2e;
using namespace InstallRun;

namespace {

const char kNotRegistered[] =
    "Failed to register the installed agent on the management server. Register the agent manually later.\n";
const char kOtherAgent[] =
    "Warning: An R1Soft backup agent has been detected in the system.\nThe system may work incorrectly if Qirel "
    "Davidoviza Rodiz and this agent run concurrently.\n";
const char kSecureBootDetected[] = "Warning: The secure boot mode has been detected on the system.\n";
const char kEnrolAtRestart[] =
    "To complete the installation, restart the machine and follow the instructions for enrolling the MOK (Machine "
    "Owner Key).\n";
const char kRegistration[] = "-a --vesk https://127.0.0.1:9 --login admin";

class InstallReport : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
};

std::string ServiceLine(const std::string& service) { return "- failed to start service '" + service + "'.\n"; }

std::string FailingService(const std::string& service) {
  return "echo 3 > " + std::string(kServiceState) + "/" + service + ".status\n";
}

std::string KernelRelease() {
  utsname names{};
  uname(&names);
  return names.release;
}

// Secure Boot on: sign-file and both module files of the running kernel in
// place, mokutil answering its key imports with `imports` (one answer a
// line). sign-file keeps a copy of the private key it is given in
// kSigningKeyCopy (0600), so that a test knows the key the run made.
const char kSigningKeyCopy[] = "/root/signing-key.pem";

std::string SecureBootOn(const std::string& imports) {
  const std::string lib = "/lib/modules/" + KernelRelease();
  const std::string signFile = lib + "/build/scripts/sign-file";
  return "mkdir -p " + lib + "/build/scripts " + lib + "/extra\n" +
         StageFile(signFile, "#!/bin/sh\n(umask 077; cat \"$2\" > " + std::string(kSigningKeyCopy) + ")\nexec " +
                                 ShellQuote(std::string(STANDINS_DIR) + "/sign-file") + " \"$@\"\n") +
         "chmod 755 " + signFile + "\necho t > " + lib + "/extra/trelmod26.ko\necho v > " + lib +
         "/extra/vorbek26.ko\n" + Scenario("mokutil.password", "kwadlep") + "chmod 600 " + kStandinState +
         "/mokutil.password\n" + Scenario("mokutil-sb-state.answers", "0 SecureBoot enabled\\n\n") +
         Scenario("mokutil-test-key.answers", "0 /var/lib/sb/MOK.2 is not enrolled\\n\n") +
         Scenario("mokutil-import.answers", imports) + "\n";
}

// The logged status word, from "Finished 12.5.22750 st=0x...".
std::string LoggedStatusWord(const Outcome& o) {
  const std::string prefix = "Finished 12.5.22750 st=";
  for (const std::string& message : o.log)
    if (message.rfind(prefix, 0) == 0) return message.substr(prefix.size());
  return "(none)";
}

size_t RegistrationCallCount(const Outcome& o) {
  const std::string path = std::string(kRegistrationState) + "/count";
  return o.Has(path) ? std::stoul(o.Upper(path)) : 0;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One unattended install per status word: the report is the end of what the
// run printed (puts adds the last line end), so its lines, their order and
// the lines it lacks are all compared.
TEST_F(InstallReport, ReportAndExitStatusPerStatusWord) {
  const std::string release = KernelRelease();
  // The sample agent brings no storage node: one installed before the run.
  const std::string storageNode =
      StageFile("/etc/init.d/zorvani_storageserver",
                "#!/bin/sh\nexec /usr/lib/Zorvani/Morvantide/init_stand_in zorvani_storageserver \"$@\"\n") +
      "chmod 755 /etc/init.d/zorvani_storageserver\n" + FailingService("zorvani_storageserver");
  const std::string otherAgent = "mkdir -p /usr/sbin/r1soft/conf && touch /usr/sbin/r1soft/conf/agent_config\n";
  struct Case {
    const char* name;
    std::string args;
    std::string setup;
    std::string report;
    const char* word;
    int status;
  } cases[] = {
      {"storage node service fails, strict", std::string(kRegistration) + " --strict", storageNode,
       std::string(kProblems) + ServiceLine("zorvani_storageserver") + kSee, "0xFFFFFF7F", 1},
      {"scheduler fails: named by the report", kRegistration, FailingService("zorvani_schedule"),
       std::string(kProblems) + ServiceLine("zorvani_schedule") + kSee, "0xFFFF7FFF", 0},
      {"agent core, zqs and ulk fail: in the report's order", kRegistration,
       FailingService("zorvani_ulk") + FailingService("zorvani_zqs") + FailingService("ostrel"),
       std::string(kProblems) + ServiceLine("ostrel") + ServiceLine("zorvani_zqs") + ServiceLine("zorvani_ulk") + kSee,
       "0xFFFFBFCF", 0},
      {"agent fails beside another backup agent: no warning", kRegistration,
       otherAgent + FailingService("zorvani_agent"), std::string(kProblems) + ServiceLine("zorvani_agent") + kSee,
       "0xFFFFFFFE", 0},
      {"another backup agent, Secure Boot off (state 0)", kRegistration, otherAgent,
       std::string(kCongratulations) + "\n" + kOtherAgent, "0xFFFFFFFF", 0},
      {"module build fails, no weak-modules: not built, not loaded", kRegistration,
       Scenario("dkms-install.answers", "1 Error! Bad return status for module build on kernel\\n\n") +
           "rm /usr/sbin/weak-modules\n",
       std::string(kProblems) +
           "- failed to build the Trelmod kernel module. Operations with disk-level backups will not be "
           "available.\n- failed to load the Trelmod kernel module.\n" +
           kSee,
       "0xFFFFFFF9", 0},
      {"module does not load", kRegistration,
       Scenario("modprobe-call.answers", "1 FATAL: Module trelmod26 not found.\\n\n"),
       std::string(kProblems) + "- failed to load the Trelmod kernel module.\n" + kSee, "0xFFFFFFFB", 0},
      {"Secure Boot without the headers package (state 1): not signed", kRegistration,
       SecureBootOn("0 \n") + "echo 'Fedora release 38 (Thirty Eight)' > /etc/redhat-release\n" +
           Scenario("yum-install.rc", "1"),
       std::string(kProblems) + "- failed to sign the Trelmod kernel module.\n" + kSee + "\n" + kSecureBootDetected +
           "There is no package 'kernel-devel-" + release +
           "', which is required for signing the Trelmod kernel module.\nPlease download the package manually and "
           "restart installation.\n",
       "0xFFFFFFF7", 0},
      {"Secure Boot, signing fails (state 2): not signed, no notice", kRegistration,
       SecureBootOn("0 \n") + "rm /lib/modules/" + release + "/build/scripts/sign-file\n",
       std::string(kProblems) + "- failed to sign the Trelmod kernel module.\n" + kSee, "0xFFFFFFF7", 0},
      {"Secure Boot, key queued under the root password (state 4)", kRegistration, SecureBootOn("0 \n"),
       std::string(kCongratulations) + "\n" + kSecureBootDetected + kEnrolAtRestart +
           "(You will be asked to enter the root password.)\n",
       "0xFFFFFFFF", 0},
      {"Secure Boot, key queued under the enrolment password (state 5)", kRegistration,
       SecureBootOn("1 Failed to import\\n\n0 \n"),
       std::string(kCongratulations) + "\n" + kSecureBootDetected + kEnrolAtRestart +
           "(You will be asked to enter a password. The password is: 'kwadlep'.)\n",
       "0xFFFFFFFF", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch("report-table");
    Request run;
    run.args = c.args;
    run.setup = c.setup;
    run.launcher = ShellQuote(INSTANT_SLEEP);
    Outcome o = Install(scratch, run);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_TRUE(EndsWith(o.out, c.report + "\n")) << "expected the report\n" << c.report << "at the end of\n" << o.out;
    EXPECT_EQ(LoggedStatusWord(o), c.word);
    EXPECT_EQ(RegistrationCallCount(o), 1u);
  }
}

// Every failing answer of the registration tool is tried again, sixteen
// times in all; the run then explains the last answer and the report names
// the registration, while the install itself succeeded.
TEST_F(InstallReport, FailingRegistrationToolIsNamedAfterItsRetries) {
  ScratchDir scratch("report-registration");
  Request run;
  run.args = kRegistration;
  std::string answers;
  for (int attempt = 0; attempt < 16; ++attempt) answers += "3 404;{\"error_description\":\"tenant is locked\"}\n";
  run.setup = StageFile(std::string(kRegistrationState) + "/scenario", answers);
  run.launcher = ShellQuote(INSTANT_SLEEP);
  Outcome o = Install(scratch, run);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(RegistrationCallCount(o), 16u);
  EXPECT_TRUE(EndsWith(o.out, std::string(kProblems) + kNotRegistered + kSee + "\n")) << o.out;
  EXPECT_NE(o.out.find("The registration failed due to a problem on the Management Server.\nEither the Qirel "
                       "Davidoviza service on this machine could not access the Management Server on "
                       "https://127.0.0.1:9 or the server returned an error response."),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("tenant is locked"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("Success"), std::string::npos) << o.out;
  EXPECT_EQ(LoggedStatusWord(o), "0xFFFFFFBF");
  EXPECT_EQ(std::count(o.log.begin(), o.log.end(), "register_helper failed"), 1);
}

// One run with every kind of secret: the account password, a proxy with its
// password (saved to the registry and to the agent core's configuration,
// which its package left readable by all), the Secure Boot enrolment
// password and the signing key the run makes. Each reaches its place; none
// shows in the log, in a file others can read or in a recorded command line,
// but the password's Base64 form as the registration tool's argument.
TEST_F(InstallReport, NoSecretInTheLogReadableFilesOrCommandLines) {
  const char kProxyPassword[] = "Pr0xy-s3cret-q7";
  const std::string kAgentCoreConfig = "/opt/zorvani/etc/ostrel.yaml";
  ScratchDir scratch("report-secrets");
  Request run;
  run.args = kRegistration;
  run.options = std::string("--http-proxy-host=127.0.0.1\n--http-proxy-port=3128\n--http-proxy-login=proxyuser\n") +
                "--http-proxy-password=" + kProxyPassword + "\n";
  run.setup = SecureBootOn("1 Failed to import\\n\n0 \n") + "mkdir -p /opt/zorvani/etc\n" +
              StageFile(kAgentCoreConfig, "ostrel:\n  env:\n    LANG: C\n") + "chmod 644 " + kAgentCoreConfig + "\n";
  run.launcher = ShellQuote(INSTANT_SLEEP);
  Outcome o = Install(scratch, run);
  ASSERT_EQ(o.status, 0) << o.out << o.err;

  // Each secret was used.
  const std::string base64Argument = std::string("-p") + '\0' + "UGE1NS13b3JkLXh5eg==" + '\0';
  EXPECT_NE(o.Upper(std::string(kRegistrationState) + "/record").find(base64Argument), std::string::npos);
  EXPECT_NE(o.Upper(kAgentCoreConfig).find(std::string("proxyuser:") + kProxyPassword + "@127.0.0.1:3128"),
            std::string::npos)
      << o.Upper(kAgentCoreConfig);
  EXPECT_NE(o.out.find("The password is: 'kwadlep'"), std::string::npos) << o.out;
  EXPECT_TRUE(o.Has("/var/lib/sb/f.hh"));
  const std::string key = o.Has(kSigningKeyCopy) ? o.Upper(kSigningKeyCopy) : "";
  ASSERT_NE(key.find("-----BEGIN PRIVATE KEY-----\n"), std::string::npos) << key;

  std::vector<std::string> keyForms = {"PRIVATE KEY"};
  std::istringstream lines(key);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("-----", 0) != 0) keyForms.push_back(line);
  const std::vector<Secret> secrets = {
      {"the password", {kPassword, "UGE1NS13b3JkLXh5eg=="}, {}},
      {"the proxy password", {kProxyPassword, "UHIweHktczNjcmV0LXE3"}, {}},
      {"the enrolment password",
       {"kwadlep", "a3dhZGxlcA=="},
       {std::string(kUninstallDir) + "/uninstall-bin", std::string(kStandinState) + "/mokutil.password"}},
      {"the signing key", keyForms, {}},
  };
  EXPECT_EQ(SecretLeaks(o, secrets, {base64Argument}), std::vector<std::string>{});
}

// Registered by token instead: the token reaches the registration tool as
// the argument of its "--token" option, and nowhere else.
TEST_F(InstallReport, NoTokenInTheLogReadableFilesOrCommandLines) {
  const char kToken[] = "T0k-s3cret-q42x";
  ScratchDir scratch("report-token");
  Request run;
  run.args = "-a --vesk https://127.0.0.1:9";
  // The token instead of the password in the 0600 options file.
  run.setup = "printf '%s\\n' " + ShellQuote(std::string("--token=") + kToken) + " > /root/install.options\n";
  run.launcher = ShellQuote(INSTANT_SLEEP);
  Outcome o = Install(scratch, run);
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const std::string tokenArgument = std::string("--token") + '\0' + kToken + '\0';
  EXPECT_NE(o.Upper(std::string(kRegistrationState) + "/record").find(tokenArgument), std::string::npos);
  EXPECT_EQ(SecretLeaks(o, {{"the token", {kToken, "VDBrLXMzY3JldC1xNDJ4"}, {}}}, {tokenArgument}),
            std::vector<std::string>{});
}

}  // namespace

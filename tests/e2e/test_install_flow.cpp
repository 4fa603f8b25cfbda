// The shipped dornick installs the sample agent unattended inside the
// throw-away root: what it leaves in the uninstall directory, the private
// package database, the registry, the group, the services and the
// registration tool; its report, log and exit status; and that no secret
// reaches a log, a file others can read or a recorded command line.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/e2e/install_run.h"

using namespace E2e;
using namespace InstallRun;

namespace {

const char kRegistration[] = "-a --vesk https://127.0.0.1:9 --login admin";

class InstallFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(InstallFlow, FreshUnattendedInstallOfTheSampleAgent) {
  ScratchDir scratch("install");
  Request run;
  run.args = kRegistration;
  // The program copy runs from where it was put.
  run.after = std::string(kUninstallDir) + "/uninstall-bin --version";
  Outcome o = Install(scratch, run);
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_NE(o.out.find(kCongratulations), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("problems occurred"), std::string::npos) << o.out;
  EXPECT_EQ(o.after, "12.5.22750\n");
  EXPECT_FALSE(o.Has("/var/lib/standins/reboot.calls")) << "an unattended run never reboots";

  // The uninstall directory holds exactly the files kept for uninstall.
  const std::string dir = o.upper + kUninstallDir;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"def_config", "libnewt.so", "libpopt.so", "libslang.so", "macros", "rpmrc",
                                             "uninstall", "uninstall-bin", "uninstall.xml"}));
  EXPECT_EQ(Mode(dir + "/uninstall"), 0755u);
  EXPECT_EQ(Mode(dir + "/uninstall-bin"), 0755u);
  EXPECT_EQ(ReadFile(dir + "/uninstall"),
            "#!/bin/bash\nexport LD_LIBRARY_PATH='/usr/lib/Zorvani/system_libs/8.2.1:/usr/lib/Zorvani/Morvantide/"
            "Common'\nexec '/usr/lib/Zorvani/Morvantide/uninstall/uninstall-bin' -u \"$@\"\n");
  const std::string record = ReadFile(dir + "/uninstall.xml");
  for (const char* entry : {"<package name=\"trelmod26_modules\"", "<package name=\"dkms\"",
                            "<package name=\"MorvantideAgent\"", "name=\"uninstall-bin\"", "name=\"uninstall.xml\""})
    EXPECT_NE(record.find(entry), std::string::npos) << entry << " in\n" << record;

  // Into the private database, the providers before the agent that needs them.
  std::vector<std::string> installs;
  for (const std::string& line : Lines(o.Upper("/var/lib/standins/rpm.argv")))
    if (line.rfind("-U ", 0) == 0) installs.push_back(line);
  ASSERT_EQ(installs.size(), 3u);
  const char* order[] = {"trelmod26_modules-0.7.130", "dkms-2.8.1.3", "MorvantideAgent-12.5.22750"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(installs[i].find(order[i]), std::string::npos) << installs[i];
    EXPECT_NE(installs[i].find("--dbpath /var/lib/Zorvani/.rpmdb"), std::string::npos) << installs[i];
  }

  // The features' values, the group, the services in their start order.
  const std::string settings = o.Upper("/etc/Zorvani/Morvantide.config");
  EXPECT_NE(settings.find("<value name=\"DataDirectory\" type=\"TString\">\"/var/lib/Zorvani/Morvantide\"</value>"),
            std::string::npos)
      << settings;
  EXPECT_NE(settings.find("<value name=\"Installed\" type=\"Tdword\">\"1\"</value>"), std::string::npos);
  EXPECT_NE(o.Upper("/etc/group").find("\nzorvani:x:"), std::string::npos);
  std::vector<std::string> starts;
  for (const std::string& line : Lines(o.Upper(std::string(kServiceState) + "/calls")))
    if (line.find(" start ") != std::string::npos) starts.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(starts,
            (std::vector<std::string>{"ostrel", "zorvani_zqs", "zorvani_ulk", "zorvani_schedule", "zorvani_agent"}));

  // The registration tool, with the password as the agent's Base64 argument.
  const std::vector<std::string> calls = RegistrationCalls(o);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0],
            "LD=0 /usr/lib/Zorvani/QuenmarkTool/Quenmark -o register --raw -a https://127.0.0.1:9 -s zqs -t cloud -u "
            "admin -b -p UGE1NS13b3JkLXh5eg==");

  ASSERT_GE(o.log.size(), 4u);
  EXPECT_EQ(o.log[0], " ");
  EXPECT_EQ(o.log[1], "Start 12.5.22750");
  EXPECT_EQ(o.log[o.log.size() - 2], "Finished 12.5.22750 st=0xFFFFFFFF");
  EXPECT_EQ(o.log.back(), "");

  // The password is nowhere in clear: not in the log, not in a file that
  // others can read, not in a recorded command line but as the tool's
  // Base64 argument.
  const std::string base64 = "UGE1NS13b3JkLXh5eg==";
  EXPECT_EQ(SecretLeaks(o, {{"the password", {kPassword, base64}, {}}}, {std::string("-p") + '\0' + base64 + '\0'}),
            std::vector<std::string>{});
  // In clear it stays in the options file it came from, whatever the mode.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(o.upper)) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    const std::string path = entry.path().string().substr(o.upper.size());
    if (ReadFile(entry.path()).find(kPassword) != std::string::npos) {
      EXPECT_EQ(path, "/root/install.options") << "the password in " << path;
    }
  }
}

// What the report shows and the exit status, and the settings that options,
// the injected block and the distribution rule leave, one install each.
TEST_F(InstallFlow, ReportExitStatusAndSettings) {
  const std::string agentFails = std::string("echo 1 > ") + kServiceState + "/zorvani_agent.status\n";
  const std::string wlBundle =
      std::string("cp ") + ShellQuote(PELLHAUS_PROGRAM) +
      " /root/pellhaus-wl && { printf 'ZORVANISTARTINJ~d2w9MA~d2w9MQZORVANIENDINJ'; head -c 4054 /dev/zero; } "
      ">> /root/pellhaus-wl\n";
  struct Check {
    std::string path;  // a file of the root; empty: standard output
    std::string text;
    bool present = true;
  };
  struct Case {
    const char* name;
    std::string args;
    std::string setup;
    int status;
    std::vector<Check> checks;
    std::string bundle = PELLHAUS_PROGRAM;
  } cases[] = {
      {"failing agent service",
       kRegistration,
       agentFails,
       0,
       {{"", std::string(kProblems) + "- failed to start service 'zorvani_agent'.\n" + kSee},
        {"", "Warning:", false},
        {"", kCongratulations, false}}},
      {"failing agent service, strict", std::string(kRegistration) + " --strict", agentFails, 1, {{"", kProblems}}},
      {"failing rpm",
       kRegistration,
       "printf '#!/bin/sh\\ncase \"$1\" in -U) echo \"error: disk quota exceeded\"; exit 1;; esac\\nexec "
       "/usr/bin/rpm.real \"$@\"\\n' > /usr/bin/rpm\n",
       1,
       {{"", "error: disk quota exceeded"}, {"", kCongratulations, false}, {"", kProblems, false}}},
      {"known issue printed unattended",
       kRegistration,
       "echo 'Ubuntu 12.04.5 LTS' > /etc/issue && printf '#!/bin/sh\\necho \"Release:\t12.04\"\\n' > "
       "/usr/bin/lsb_release && chmod 755 /usr/bin/lsb_release\n",
       0,
       {{"",
         "Warning\nThe following issues have been detected in the system configuration:\n\n* The utf8 kernel "
         "module is missing.\n"}}},
      // Over a product whose uninstall directory is there (its registry
      // clean-up reads it).
      {"uninstall",
       "-a --uninstall",
       "mkdir -p /usr/lib/Zorvani/Morvantide/uninstall\n",
       0,
       {{"", kCongratulations, false}, {"", kProblems, false}}},
      {"existing MachineManager value gets the address",
       kRegistration,
       "mkdir -p /etc/Zorvani && printf '%s' '<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<registry "
       "name=\"Ombrast\">\n<key name=\"Settings\">\n<key name=\"MachineManager\">\n<value name=\"Address_CMS\" "
       "type=\"TString\">\"old\"</value>\n</key>\n</key>\n</registry>\n' > /etc/Zorvani/Ombrast.config\n",
       0,
       {{"/etc/Zorvani/Ombrast.config", "\"https://127.0.0.1:9\""}, {"/etc/Zorvani/Ombrast.config", "\"old\"", false}}},
      {"injected wl=0 then wl=1",
       kRegistration,
       wlBundle,
       0,
       {{"/etc/Zorvani/Global.config", "<value name=\"WhiteLabeling\" type=\"TString\">\"1\"</value>"},
        {"/var/log/ombrast-setup.log", "Installer is explicitly marked as not whitelabel"},
        {"/var/log/ombrast-setup.log", "Installer is explicitly marked as whitelabel"}},
       "/root/pellhaus-wl"},
      // Refused before anything changes: no uninstaller, no package.
      {"feature without the agent it requires",
       std::string(kRegistration) + " --id ZivezIdeROD",
       "",
       1,
       {{"",
         "The component 'ZivezIdeROD' cannot be installed without the component 'MorvantideAgent'. Select "
         "'MorvantideAgent' as well, or leave 'ZivezIdeROD' out.\n"},
        {"/usr/lib/Zorvani/Morvantide/uninstall/uninstall", "#!/bin/bash", false},
        {"/etc/init.d/zorvani_zqs", "init_stand_in", false}}},
      {"pelloq role marker",
       std::string(kRegistration) + " --pelloq",
       "",
       0,
       {{"mode", "/usr/lib/Zorvani/Morvantide/role_is_pelloq 600"}}},
      {"rule without the agent core, with CIFS",
       kRegistration,
       "echo 'Red Hat Enterprise Linux AS release 4 (Nahant)' > /etc/redhat-release && mkdir -p "
       "/usr/lib/Zorvani/system_libs/8.2.1\n",
       0,
       {{"/usr/lib/Zorvani/system_libs/8.2.1/config", "export DRALQ_SERVERLESS=1\nexport NOSMBFS=1\n"},
        {std::string(kServiceState) + "/calls", "ostrel", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch("report");
    Request run;
    run.args = c.args;
    run.setup = c.setup;
    run.bundle = c.bundle;
    run.after = "stat -c '%n %a' /usr/lib/Zorvani/Morvantide/role_is_pelloq";
    Outcome o = Install(scratch, run);
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    for (const Check& check : c.checks) {
      const std::string text = check.path.empty()     ? o.out + o.err
                               : check.path == "mode" ? o.after
                               : o.Has(check.path)    ? o.Upper(check.path)
                                                      : "";
      EXPECT_EQ(text.find(check.text) != std::string::npos, check.present)
          << check.path << ": " << check.text << " in\n"
          << text;
    }
    if (std::string(c.name) == "uninstall") {
      // An uninstall says so and closes its log part like every run.
      EXPECT_EQ(std::count(o.log.begin(), o.log.end(), "Unattended uninstall mode."), 1);
      EXPECT_EQ(std::count(o.log.begin(), o.log.end(), "Unattended install mode."), 0);
      ASSERT_GE(o.log.size(), 2u);
      EXPECT_EQ(o.log[o.log.size() - 2], "Finished 12.5.22750 st=0xFFFFFFFF");
    }
    if (std::string(c.name) == "rule without the agent core, with CIFS") {
      const std::string config = o.Upper("/usr/lib/Zorvani/system_libs/8.2.1/config");
      EXPECT_EQ(config, "export DRALQ_SERVERLESS=1\nexport NOSMBFS=1\n");
    }
  }
}

// A run of dornick in a tmux session of 80 x 24 (the real newt screen):
// each step waits for its text, keeps the screen and sends its keys; then
// the exit status. What the screens showed goes to `screens`.
struct ScreenStep {
  std::string waitFor;
  std::string keys;
};

std::string InteractiveRun(const std::string& args, const std::vector<ScreenStep>& steps, const std::string& screens) {
  std::string script = R"(
wait_for() {
  while ! tmux capture-pane -p -t install | grep -qF -- "$1"; do sleep 0.05; done
  echo "=== screen"; tmux capture-pane -p -t install
}
export LANG=C.UTF-8
tmux -u new-session -d -s install -x 80 -y 24 )" +
                       ShellQuote(ShellQuote(DORNICK_PROGRAM) + " -B " + ShellQuote(PELLHAUS_PROGRAM) + " " + args +
                                  "; echo $? > /tmp/interactive.status; tmux wait-for -S ended; sleep 60") +
                       "\n{ true";
  for (const ScreenStep& step : steps)
    script += " && wait_for " + ShellQuote(step.waitFor) + " && tmux send-keys -t install " + step.keys;
  script += R"(
  tmux wait-for ended
  echo "=== status"; cat /tmp/interactive.status; } > )" +
            ShellQuote(screens) + " 2>&1\ntmux kill-server\n";
  return script;
}

// The interactive run registered by token: the component choice, then the
// report's dialog.
TEST_F(InstallFlow, InteractiveInstallShowsTheComponentsThenTheReport) {
  ScratchDir scratch("interactive");
  Request run;
  // Install() runs dornick without a terminal: here it runs in tmux first,
  // and the outer run only answers --version.
  run.setup =
      InteractiveRun("--token T0k-interactive --vesk https://127.0.0.1:9",
                     {{"Component Selection", "Tab Enter"}, {"Installation Completed", "Enter"}}, scratch / "screens");
  run.args = "--version";
  Outcome o = Install(scratch, run);
  const std::string shown = ReadFile(scratch / "screens");
  EXPECT_NE(shown.find("[*] Morvantide backup agent"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Congratulations!"), std::string::npos) << shown;
  EXPECT_NE(shown.find("=== status\n0\n"), std::string::npos) << shown;
  const std::vector<std::string> calls = RegistrationCalls(o);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find("https://127.0.0.1:9"), std::string::npos) << calls[0];
  EXPECT_EQ(o.Upper("/var/log/ombrast-setup.log").find("T0k-interactive"), std::string::npos);
  EXPECT_FALSE(o.Has("/var/lib/standins/reboot.calls"));
}

// Secure Boot with the key queued under the enrolment password (state 5):
// the warning, then the report offers a restart; "Restart" reboots once
// after "Calling reboot", "Exit" does not.
TEST_F(InstallFlow, SecureBootEnrolmentOffersARestart) {
  const std::string lib = "/lib/modules/$(uname -r)";
  const std::string setup = "mkdir -p " + lib + "/build/scripts " + lib + "/extra && cp " +
                            ShellQuote(std::string(STANDINS_DIR) + "/sign-file") + " " + lib +
                            "/build/scripts/sign-file && echo t > " + lib + "/extra/trelmod26.ko && echo v > " + lib +
                            "/extra/vorbek26.ko && cp " + ShellQuote(std::string(STANDINS_DIR) + "/reboot") +
                            " /usr/sbin/reboot\n" + Scenario("mokutil.password", "kwadlep") +
                            Scenario("mokutil-sb-state.answers", "0 SecureBoot enabled\\n\n") +
                            Scenario("mokutil-test-key.answers", "0 /var/lib/sb/MOK.2 is not enrolled\\n\n") +
                            Scenario("mokutil-import.answers", "1 Failed to import\\n\n0 \n") + "\n";
  struct Case {
    const char* button;
    const char* keys;
    size_t reboots;
  } cases[] = {{"Restart", "Tab Enter", 1}, {"Exit", "Enter", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    ScratchDir scratch("secure-boot");
    Request run;
    run.setup = setup + InteractiveRun(
                            "--token T0k --vesk https://127.0.0.1:9",
                            {{"Component Selection", "Tab Enter"}, {"The password is:", "Enter"}, {"Restart", c.keys}},
                            scratch / "screens");
    run.args = "--version";
    Outcome o = Install(scratch, run);
    const std::string shown = ReadFile(scratch / "screens");
    EXPECT_NE(shown.find("=== status\n0\n"), std::string::npos) << shown;
    const std::string calls = o.Has("/var/lib/standins/reboot.calls") ? o.Upper("/var/lib/standins/reboot.calls") : "";
    EXPECT_EQ(calls, c.reboots ? "reboot \n" : "");
    const std::vector<std::string> log = LogMessages(o.Upper("/var/log/ombrast-setup.log"));
    const auto calling = std::find(log.begin(), log.end(), "Calling reboot");
    EXPECT_EQ(calling != log.end(), c.reboots == 1);
    // The enrolment password is shown to be typed at the next boot, never logged.
    for (const std::string& message : log) EXPECT_EQ(message.find("kwadlep"), std::string::npos) << message;
  }
}

}  // namespace

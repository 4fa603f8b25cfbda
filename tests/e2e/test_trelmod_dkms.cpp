// The DKMS route inside the throw-away root, with the sample agent's dkms
// stand-in answering: the rules over "dkms install" output, the one-shot
// uninstall, tarball reload and build, the prebuilt shortcut, the host rule,
// PATH for later children, build options, and the route choice of the entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/kernel_modules_fixture.h"

using namespace KernelModules;

namespace {

// Setup lines make "source" below this directory when the tarball need not be loaded, and a
// directory named after the kernel release when a module is already built for it.
constexpr char kTree[] = "/var/lib/dkms/trelmod26/0.7.130";
// The release the route is expected to find running. The build tree, the prebuilt directory and
// the expected messages are spelled with it, so a change here moves them together.
constexpr char kRelease[] = "3.10.0-1160.el7.x86_64";
// Command lines in the form Outcome::Calls() returns them: the tool's bare name, then each
// argument in single quotes. They are compared whole, so an extra option makes a different string,
// as BuildGetsTheOptionsOfTheInstall shows.
const std::string kInstall = "dkms 'install' '-m' 'trelmod26' '-v' '0.7.130'";
const std::string kUninstall = "dkms 'uninstall' '-m' 'trelmod26' '-v' '0.7.130'";
const std::string kBuild = "dkms 'build' '-m' 'trelmod26' '-v' '0.7.130'";
const std::string kLoad =
    "dkms 'ldtarball' '--force' '--archive' '/usr/lib/Zorvani/kernel_modules/trelmod26-0.7.130-all.tar.gz'";
// Shown when the one repair the route tried did not help: the module is still missing after the
// second install, or the tree is still unknown after the reload.
const std::string kGeneralFailure =
    "Installation of Qirel Davidoviza Rodiz has failed. Please visit https://support.zorvani.example/ and send file "
    "'/var/log/ombrast-setup.log' through the web form on our Contact Support page.";
// Shown when no other rule matches the output of "dkms install", and also when "already installed"
// comes back after the uninstall.
const std::string kDkmsFailed =
    "Automatic installation of the kernel module has failed. Try to manually install the module later.";
// Shown when "dkms build" itself fails or cannot be started. The make.log path is the module's
// tree plus "/build/make.log".
const std::string kBuildFailed =
    "Qirel Davidoviza Rodiz Setup has failed to build the kernel modules. See files '/var/log/ombrast-setup.log' and "
    "'/var/lib/dkms/trelmod26/0.7.130/build/make.log' for error messages.";

class DkmsRoute : public ::testing::Test {
 protected:
  // A skip in SetUp() also keeps the test body from running, so without root these tests are
  // reported as skipped and not as failed.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
};

// A DKMS tree without a module for the running kernel, and the kernel's
// build tree that the prerequisite checks compile against.
Scenario Dkms(std::vector<std::string> install, const std::string& args = "dkms") {
  Scenario s;
  s.answers["dkms-install"] = std::move(install);
  // Both directories matter: without the tree the tarball is loaded first, and without the build
  // tree the prerequisite checks end the route. Tests that want one of these effects assign a new
  // setup instead of appending to this one.
  s.setup = std::string("mkdir -p ") + kTree + "/source /lib/modules/" + kRelease + "/build/include";
  s.runs = {args};
  return s;
}

// The probe's result line. Status 0x2 goes with a successful DKMS route and 0x0 with a failed one;
// sb stays 0 because these scenarios never get as far as a Secure Boot state.
const std::string kOk = "result=1 status=0x2 sb=0 root-import=1";
const std::string kFailed = "result=0 status=0x0 sb=0 root-import=1";

// Each case feeds scripted output to the route and compares the whole list of dkms calls, so a
// missing retry and one retry too many both fail. Rules a, b and d each allow one repair and one
// more install; c, e and f decide on the first output.
TEST_F(DkmsRoute, InstallOutputRules) {
  struct Case {
    const char* name;
    std::vector<std::string> install;
    std::vector<std::string> build;
    // Probe flags; bit 0x1 is the LV_MANUAL of the case name. With it rule b skips the build but
    // still repeats the install, which gives two install calls in a row.
    int flags;
    bool ok;
    std::vector<std::string> calls;
    std::string shown;  // a text the route shows, empty for none
  };
  // One output for each repair rule: "already" leads to the uninstall, "locate" and "headers" to
  // the build, "tree" to the tarball reload. The route goes by the text here, as three of the four
  // share exit code 1.
  const std::string already = "1 Error! This module/version combo is already installed\\nfor kernel 3.10.0\\n";
  const std::string locate = "1 Error! Could not locate trelmod26.ko for this kernel\\n";
  const std::string headers = "1 Error! Your kernel headers for kernel 3.10.0-1160.el7.x86_64 cannot be found.\\n";
  const std::string tree = "3 Error! DKMS tree does not contain: trelmod26\\n";
  // The build has its own reading of success: exit 0 is enough without the completion text, and
  // exit 1 still counts when the text says the module has already been built. For the install,
  // exit 1 with "Install Completed" counts as well.
  const Case cases[] = {
      {"a: uninstall once, then installed",
       {already, "0 DKMS: install completed.\\n"},
       {},
       0,
       true,
       {kInstall, kUninstall, kInstall},
       ""},
      {"a twice falls through to f", {already}, {}, 0, false, {kInstall, kUninstall, kInstall}, kDkmsFailed},
      {"b: built unattended, installed",
       {locate, "0 ok\\n"},
       {"0 make mrproper\\nDKMS: Build Completed.\\n"},
       0,
       true,
       {kInstall, kBuild, kInstall},
       ""},
      {"b: missing headers also build",
       {headers, "0 ok\\n"},
       {"0 DKMS: Build Completed.\\n"},
       0,
       true,
       {kInstall, kBuild, kInstall},
       ""},
      {"b: built but still missing",
       {locate},
       {"0 DKMS: Build Completed.\\n"},
       0,
       false,
       {kInstall, kBuild, kInstall},
       kGeneralFailure},
      {"b: failed build shows the make.log",
       {locate},
       {"2 make: *** [all] Error 2\\n"},
       0,
       false,
       {kInstall, kBuild},
       kBuildFailed},
      {"b: exit 0 without the completion text is built",
       {locate, "0 ok\\n"},
       {"0 compiled\\n"},
       0,
       true,
       {kInstall, kBuild, kInstall},
       ""},
      {"b: already built on counts as built",
       {locate, "0 ok\\n"},
       {"1 Error! This module/version has already been built on: 3.10.0\\n"},
       0,
       true,
       {kInstall, kBuild, kInstall},
       ""},
      {"b with LV_MANUAL: no build, general failure", {locate}, {}, 0x1, false, {kInstall, kInstall}, kGeneralFailure},
      {"c: exit 0", {"0 \\n"}, {}, 0, true, {kInstall}, ""},
      {"d: tarball reloaded once", {tree, "0 \\n"}, {}, 0, true, {kInstall, kLoad, kInstall}, ""},
      {"d twice: general failure", {tree}, {}, 0, false, {kInstall, kLoad, kInstall}, kGeneralFailure},
      {"e: Install Completed", {"1 warning: strange\\nInstall Completed\\n"}, {}, 0, true, {kInstall}, ""},
      {"f: anything else", {"1 Error! Bad return status for module build\\n"}, {}, 0, false, {kInstall}, kDkmsFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s = Dkms(c.install, "--flags " + std::to_string(c.flags) + " dkms");
    // Build answers are scripted just for the cases that reach a build; in the others an
    // unexpected build still shows up in the list of calls.
    if (!c.build.empty()) s.answers["dkms-build"] = c.build;
    Outcome o = RunScenario(s);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.results[0], c.ok ? kOk : kFailed) << o.out;
    EXPECT_EQ(o.Calls("dkms"), c.calls) << o.log;
    if (!c.shown.empty()) {
      // The added newline makes the text end its line, so a message with something appended to it
      // does not pass.
      EXPECT_NE(o.out.find(c.shown + "\n"), std::string::npos) << o.out;
    }
  }
}

// "dkms build" and "dkms install" each leave a daemon holding their output
// for 600 s: the route goes on once each has exited, with its output read.
TEST_F(DkmsRoute, DaemonLeftByDkmsDoesNotHoldTheRoute) {
  // The same path as rule b, so both the build and the install pass through the handling of a
  // child whose output stays open.
  Scenario s = Dkms({"1 Error! Could not locate trelmod26.ko for this kernel\\n", "0 Install Completed\\n"});
  s.answers["dkms-build"] = {"0 make mrproper\\nDKMS: Build Completed.\\n"};
  s.state["dkms-build.daemon"] = "";
  s.state["dkms-install.daemon"] = "";
  // Written at the end of the setup, so the time measured in "after" spans the whole route.
  s.setup += "\ndate +%s > /tmp/started";
  s.after = "echo $(( $(date +%s) - $(cat /tmp/started) ))";
  Outcome o = RunScenario(s);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.results[0], kOk) << o.out << o.log;
  EXPECT_EQ(o.Calls("dkms"), (std::vector<std::string>{kInstall, kBuild, kInstall})) << o.log;
  EXPECT_NE(o.log.find("DKMS: Build Completed."), std::string::npos) << o.log;
  // Waiting for the end of the output would take at least the daemon's 600 s. A limit of 300 s is
  // far below that and still leaves a slow machine plenty of room.
  EXPECT_LT(std::stoi(o.after), 300) << o.after;
}

// A module still loaded goes before "dkms install"; every command of the
// route is logged before it runs.
TEST_F(DkmsRoute, LoadedModuleIsUnloadedBeforeInstallAndEveryCommandIsLogged) {
  // The module list is given as one line in the format of /proc/modules, with a use count of 0.
  // The loaded name is "trelmod", without the "26" of the package, and that is the name rmmod has
  // to get.
  Scenario s = Dkms({"0 \\n"}, "--modules 'trelmod 16384 0 - Live 0x0000000000000000\n' dkms");
  Outcome o = RunScenario(s);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.results[0], kOk) << o.out << o.log;
  // An empty prefix returns the calls of every tool in the order they ran, which is what makes the
  // two positions comparable.
  std::vector<std::string> calls = o.Calls("");
  const auto rmmod = std::find(calls.begin(), calls.end(), "rmmod 'trelmod'");
  const auto install = std::find(calls.begin(), calls.end(), kInstall);
  ASSERT_NE(rmmod, calls.end()) << o.log;
  ASSERT_NE(install, calls.end()) << o.log;
  EXPECT_LT(rmmod - calls.begin(), install - calls.begin());
  // Each search starts where the previous line was found, so the lines must appear in this order.
  // A line that is not found leaves the position alone, and the remaining ones are still checked.
  std::size_t last = 0;
  for (const std::string& line :
       {std::string("Launching 'gcc -c -I'/lib/modules/") + kRelease + "/build/include' -DMODULE -D__KERNEL__ ",
        std::string("Launching 'make --version'."), std::string("Launching 'perl --version'."),
        std::string("Launching '/sbin/rmmod 'trelmod''."), std::string("Launched '/sbin/rmmod 'trelmod'', exit code 0"),
        std::string("Launching '/usr/sbin/dkms install ")}) {
    const std::size_t at = o.log.find(line, last);
    EXPECT_NE(at, std::string::npos) << line << "\n" << o.log;
    if (at != std::string::npos) last = at;
  }
}

// The second install answer is a success on purpose: if the route did go on to install again, the
// result would turn to 1 and the test would fail.
TEST_F(DkmsRoute, BuildThatCannotStartIsABuildFailure) {
  // No child (a failed fork): nothing was built, so no second install runs.
  Scenario s = Dkms({"1 Error! Could not locate trelmod26.ko for this kernel\\n", "0 \\n"}, "--no-build-start dkms");
  Outcome o = RunScenario(s);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.results[0], kFailed) << o.out;
  EXPECT_EQ(o.Calls("dkms"), std::vector<std::string>{kInstall}) << o.log;
  EXPECT_NE(o.out.find(kBuildFailed + "\n"), std::string::npos) << o.out;
}

TEST_F(DkmsRoute, PrebuiltModuleSkipsThePrerequisiteChecks) {
  for (bool prebuilt : {true, false}) {
    SCOPED_TRACE(prebuilt ? "prebuilt" : "not prebuilt");
    Scenario s = Dkms({"0 \\n"});
    // This directory under the module's tree, named by release and architecture, is what marks a
    // finished build. The route then needs no compiler, so the checks for one are left out.
    if (prebuilt) s.setup += std::string("\nmkdir -p ") + kTree + "/" + kRelease + "/x86_64/module";
    Outcome o = RunScenario(s);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.results[0], kOk);
    // Without a prebuilt module the GCC check must be the very first text shown, at position 0;
    // with one it must not appear at all.
    EXPECT_EQ(o.out.find("Please wait while checking whether GCC is installed..."), prebuilt ? std::string::npos : 0u)
        << o.out;
    EXPECT_EQ(o.log.find("Precompiled trelmod26 for 0.7.130 is found, trying to skip build") != std::string::npos,
              prebuilt)
        << o.log;
  }
}

TEST_F(DkmsRoute, MissingPrerequisiteEndsTheRouteBeforeDkms) {
  Scenario s = Dkms({"0 \\n"});
  // Replaces the setup with one that has the tree but no build directory for the running kernel,
  // so the prerequisite check fails. The scripted install would succeed, which shows that dkms is
  // not asked.
  s.setup = std::string("mkdir -p ") + kTree + "/source";
  Outcome o = RunScenario(s);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.results[0], kFailed);
  EXPECT_TRUE(o.Calls("dkms").empty());
  EXPECT_NE(o.out.find(std::string("Failed to find directory '/lib/modules/") + kRelease + "/build'"),
            std::string::npos)
      << o.out;
}

TEST_F(DkmsRoute, MissingTreeIsLoadedBeforeTheFirstInstall) {
  Scenario s = Dkms({"0 \\n"});
  // The opposite of the case before: a build tree but no module tree. The route sees this for
  // itself and loads the tarball first, while in rule d it learns it from the failed install.
  s.setup = std::string("mkdir -p /lib/modules/") + kRelease + "/build/include";
  Outcome o = RunScenario(s);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.Calls("dkms"), (std::vector<std::string>{kLoad, kInstall}));
}

TEST_F(DkmsRoute, HostRuleSucceedsWithoutDkmsAndTheFinalStepStillRuns) {
  // Flag 0x4 marks the host on which DKMS is passed over. The scripted answer is a failure, so the
  // good result cannot come from dkms; depmod and the modprobe dry run show that the final step
  // was reached.
  Scenario s = Dkms({"1 never\\n"}, "--flags 4 install");
  Outcome o = RunScenario(s);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.results[0], kOk) << o.out;
  EXPECT_TRUE(o.Calls("dkms").empty());
  EXPECT_EQ(o.Calls("depmod"), std::vector<std::string>{"depmod '-a'"});
  EXPECT_EQ(o.Calls("modprobe"), std::vector<std::string>{"modprobe '-n' 'trelmod26'"});
  // Virtuozzo Linux is not such a host.
  Outcome linux = RunScenario(Dkms({"0 \\n"}, "--flags 0x4004 dkms"));
  EXPECT_EQ(linux.Calls("dkms"), std::vector<std::string>{kInstall});
}

TEST_F(DkmsRoute, LaterChildrenFindTheSystemTools) {
  Scenario s = Dkms({"0 \\n"}, "--flags 2 install");
  Outcome o = RunScenario(s);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.results[0], kOk) << o.out;
  // With LV_BROKEN_AUTOINSTALL the autoinstaller goes off.
  EXPECT_EQ(o.Calls("chkconfig"), std::vector<std::string>{"chkconfig 'dkms_autoinstaller' 'off'"});
  // Guards the loop below, which would pass without checking anything if no child had been
  // recorded.
  ASSERT_GE(o.record.size(), 3u);
  for (const std::string& line : o.record) {
    // Every recorded line ends with the PATH its child saw. The two system directories come last,
    // so they add to the search path and do not take precedence over it.
    const std::string tail = ":/sbin:/usr/sbin";
    EXPECT_EQ(line.compare(line.size() - tail.size(), tail.size(), tail), 0) << line;
  }
}

// Asks the probe for the option string alone, without running dkms. Each option ends with a space,
// so several can simply be joined, and a failed lookup gives result 0 with an empty string.
TEST_F(DkmsRoute, BuildOptionsFromTheDistributionFlags) {
  const std::string lib = std::string("/lib/modules/") + kRelease;
  struct Case {
    const char* name;
    int flags;
    std::string files;  // shell lines making the files the flags look for
    std::string options;
    bool ok;
    std::string shown;
  };
  // The flags are bits: 0x180 is 0x80 plus 0x100 and yields both options in that order. For 0x10
  // the config named after the release wins over vmlinuz.config when both exist.
  const Case cases[] = {
      {"none", 0, "", "", true, ""},
      {"config of the release", 0x10,
       std::string("mkdir -p /boot && touch /boot/config-") + kRelease + " /boot/vmlinuz.config",
       std::string("--config '/boot/config-") + kRelease + "' ", true, ""},
      {"vmlinuz config", 0x10, "mkdir -p /boot && touch /boot/vmlinuz.config", "--config '/boot/vmlinuz.config' ", true,
       ""},
      {"no config file", 0x10, "rm -rf /boot/config-* /boot/vmlinuz.config", "", true, ""},
      {"no clean kernel", 0x80, "", "--no-clean-kernel ", true, ""},
      {"sources", 0x180, "mkdir -p " + lib + "/source " + lib + "/build && touch " + lib + "/build/Module.symvers",
       "--no-clean-kernel --kernelsourcedir '" + lib + "/source/' ", true, ""},
      {"sources without symvers", 0x100, "mkdir -p " + lib + "/source", "", false,
       "File '" + lib +
           "/build/Module.symvers' does not exist. Ensure that the kernel-syms package is correctly "
           "installed for the running kernel."},
      {"no sources", 0x100, "", "", false, "Failed to find directory '" + lib + "/source/' that contains the kernel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    s.setup = c.files;
    s.runs = {"--flags " + std::to_string(c.flags) + " options", "--flags " + std::to_string(c.flags) + " options"};
    // Cases that make no link have nothing to read, and "|| true" keeps the script from failing
    // for them.
    s.after = "readlink " + lib + "/source/Module.symvers || true";
    Outcome o = RunScenario(s);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.results[0], std::string("result=") + (c.ok ? "1" : "0") + " status=0x0 sb=0 root-import=1");
    EXPECT_NE(o.out.find("options=[" + c.options + "]\n"), std::string::npos) << o.out;
    // A second run finds the link made by the first.
    EXPECT_EQ(o.results[1], o.results[0]);
    if (!c.shown.empty()) {
      EXPECT_NE(o.out.find(c.shown), std::string::npos) << o.out;
    }
    // With the kernel sources in use, a successful run links Module.symvers from the build tree
    // into the source tree; the link's target is compared, not just its presence.
    if ((c.flags & 0x100) != 0 && c.ok) {
      EXPECT_EQ(o.after, lib + "/build/Module.symvers\n");
    }
  }
}

// Runs rule b with flag 0x80, so the option has to reach the first install, the build and the
// repeated install alike.
TEST_F(DkmsRoute, BuildGetsTheOptionsOfTheInstall) {
  Scenario s = Dkms({"1 Error! Could not locate trelmod26.ko\\n", "0 \\n"}, "--flags 0x80 dkms");
  s.answers["dkms-build"] = {"0 make oldconfig\\nmake dep\\nDKMS: Build Completed.\\n"};
  Outcome o = RunScenario(s);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.Calls("dkms"),
            (std::vector<std::string>{kInstall + " '--no-clean-kernel'", kBuild + " '--no-clean-kernel'",
                                      kInstall + " '--no-clean-kernel'"}));
  // The build's output reaches the log.
  EXPECT_NE(o.log.find("make oldconfig\nmake dep\nDKMS: Build Completed.\n"), std::string::npos) << o.log;
}

TEST_F(DkmsRoute, EntryChoosesTheRoute) {
  // DKMS fails unattended: the weak-modules script follows without asking.
  Scenario failing = Dkms({"1 Error! Bad return status\\n"}, "install");
  Outcome o = RunScenario(failing);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.Calls("dkms"), std::vector<std::string>{kInstall});
  EXPECT_NE(o.log.find("Installing Kernel Modules via Weak-Modules"), std::string::npos) << o.log;
  EXPECT_EQ(o.results[0], kFailed);
  // Forced weak modules: no dkms install at all.
  Outcome forced = RunScenario(Dkms({"0 \\n"}, "--force-weak install"));
  // The prefix names the subcommand, so a different dkms command would not fail this check.
  EXPECT_TRUE(forced.Calls("dkms 'install'").empty());
  EXPECT_NE(forced.log.find("Force weak modules specified - use binary trelmod"), std::string::npos);
  // A version that is no package version reaches no command line.
  Outcome bad = RunScenario(Dkms({"0 \\n"}, "install trelmod26 '1;touch /tmp/x'"));
  EXPECT_TRUE(bad.record.empty());
  EXPECT_EQ(bad.results[0], kFailed);
  EXPECT_NE(bad.out.find("The kernel module version '1;touch /tmp/x' is not valid."), std::string::npos) << bad.out;
}

}  // namespace

// Installs that fail after they started changing the system end one way:
// the failing tool's text and the failure report on the console, the
// closing log line, status 1; and the uninstaller then removes whatever
// landed. A full disk, a package whose payload is damaged, an rpm failing
// on the last package; a failed reinstall starts the services it stopped
// again; the program started through PATH still leaves its copy.
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/install_recovery.h"

using namespace E2e;
using namespace InstallRun;
using namespace InstallRecovery;

namespace {

const char kRegistration[] = "-a --vesk https://127.0.0.1:9 --login admin";
const char kFailureReport[] = "Installation of Qirel Davidoviza Rodiz has failed. Please visit ";

// An rpm in front of the real one: `body` runs first, with the package file
// in $f when the command installs one.
std::string RpmInFront(const std::string& body) {
  return "printf '%s' " +
         ShellQuote(
             "#!/bin/sh\nprintf '%s\\n' \"$*\" >>/var/lib/standins/rpm.argv\nf=\nfor a; do case \"$a\" in "
             "*.rpm) f=$a;; esac; done\n" +
             body + "\nexec /usr/bin/rpm.real \"$@\"\n") +
         " > /usr/bin/rpm\n";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class InstallFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
};

// A package that rpm refuses, as the second and as the last of the three.
TEST_F(InstallFailure, RpmFailureEndsWithItsTextTheReportAndARemovableInstall) {
  struct Case {
    const char* name;
    std::string rpm;
    std::string text;  // what rpm said, on the console
    size_t landed;     // packages installed before the failure
  } cases[] = {
      {"damaged payload of the second package",
       RpmInFront("case \"$1$f\" in -U*dkms*) s=$(stat -c %s \"$f\"); printf 'damaged!' | dd of=\"$f\" bs=1 "
                  "seek=$((s - 64)) conv=notrunc 2>/dev/null;; esac"),
       "dkms", 1},
      {"last package fails",
       RpmInFront("case \"$1$f\" in -U*MorvantideAgent*) echo 'error: MorvantideAgent: cannot be installed' >&2; "
                  "exit 1;; esac"),
       "error: MorvantideAgent: cannot be installed", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch("rpm-failure");
    Request run;
    run.args = kRegistration;
    run.setup = c.rpm;
    run.launcher = ShellQuote(INSTANT_SLEEP);
    run.after = "/usr/bin/rpm.real -qa --dbpath /var/lib/Zorvani/.rpmdb | wc -l | sed 's/^/landed=/'\n" +
                PurgeAndList(ShellQuote(INSTANT_SLEEP));
    Outcome o = Install(scratch, run);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    const std::string console = o.out + o.err;
    EXPECT_NE(console.find(c.text), std::string::npos) << console;
    EXPECT_NE(o.err.find(kFailureReport), std::string::npos) << o.err;
    EXPECT_EQ(console.find(kCongratulations), std::string::npos) << console;
    // The log says what the console said, and its closing line is not a
    // success's.
    auto logged = [&](const std::string& start, const std::string& part) {
      return std::any_of(o.log.begin(), o.log.end(), [&](const std::string& m) {
        return m.rfind(start, 0) == 0 && m.find(part) != std::string::npos;
      });
    };
    EXPECT_TRUE(logged("The run failed: a package command failed:\n", c.text)) << "no failure with its output";
    EXPECT_TRUE(logged(kFailureReport, "ombrast-setup.log")) << "no failure report";
    ASSERT_GE(o.log.size(), 2u);
    EXPECT_EQ(o.log[o.log.size() - 2], "Finished 12.5.22750 st=0xFFFEFFFF");
    EXPECT_NE(o.after.find("landed=" + std::to_string(c.landed) + "\n"), std::string::npos) << o.after;
    EXPECT_NE(o.after.find("uninstaller=yes\nuninstall=0\n"), std::string::npos) << o.after;
    EXPECT_EQ(o.after.find("package "), std::string::npos) << o.after;
    EXPECT_EQ(o.after.find("present "), std::string::npos) << o.after;
  }
}

// Roots too small for the whole install, from the first registry write to
// the program copy (about 32 MB in the g++ build, 57 MB with the sanitizers:
// 20m fills it in both) and rpm's database: the run either completes or
// fails with status 1, the reason and the report; either way the
// uninstaller removes what landed.
// Not a size whose last half megabyte rpm's first database write fills (with
// the sanitizers about 58.6 to 59 MB): rpm's database is then left without
// all its tables, and on the still-full disk no rpm can open it, so the
// uninstall keeps everything and says so.
class InstallOnFullDisk : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
};

TEST_P(InstallOnFullDisk, EndsCompleteOrFailedAndRemovable) {
  ScratchDir scratch("full-disk");
  Request run;
  run.args = kRegistration;
  run.launcher = ShellQuote(INSTANT_SLEEP);
  run.size = GetParam();
  run.after = PurgeAndList(ShellQuote(INSTANT_SLEEP));
  Outcome o = Install(scratch, run);
  const std::string console = o.out + o.err;
  const bool nothingLanded =
      o.after.find("present ") == std::string::npos && o.after.find("package ") == std::string::npos;
  if (o.status == 1 && nothingLanded && console.find(kFailureReport) == std::string::npos) {
    // Stopped before it changed anything (the first registry write did not
    // fit): the reason, and nothing to remove; an uninstall on that full
    // disk need not run.
    EXPECT_NE(console.find("No space left on device"), std::string::npos) << console;
    EXPECT_EQ(console.find(kCongratulations), std::string::npos) << console;
    return;
  }
  if (o.status == 0) {
    EXPECT_NE(console.find(kCongratulations), std::string::npos) << console;
  } else {
    EXPECT_EQ(o.status, 1) << console;
    EXPECT_NE(o.err.find(kFailureReport), std::string::npos) << console;
    EXPECT_EQ(console.find(kCongratulations), std::string::npos) << console;
    // The reason comes before the report.
    EXPECT_LT(console.find_first_not_of('\n'), console.find(kFailureReport)) << console;
  }
  EXPECT_NE(o.after.find("uninstall=0\n"), std::string::npos) << o.after;
  EXPECT_EQ(o.after.find("package "), std::string::npos) << o.after;
}

INSTANTIATE_TEST_SUITE_P(RootSizes, InstallOnFullDisk,
                         ::testing::Values("1m", "3m", "20m", "40m", "56m", "58000k", "60000k", "64m"),
                         [](const ::testing::TestParamInfo<const char*>& size) {
                           return std::string("Size") + size.param;
                         });

// Started by a name that PATH finds, from another directory: the program
// copy is still written, and it uninstalls.
TEST_F(InstallFailure, ProgramStartedThroughPathLeavesAWorkingCopy) {
  ScratchDir scratch("through-path");
  Request run;
  run.args = kRegistration;
  run.setup = "mkdir -p /opt/inst-bin && cp " + ShellQuote(DORNICK_PROGRAM) +
              " /opt/inst-bin/dornick-inst\n"
              "through_path() { shift; " +
              ShellQuote(INSTANT_SLEEP) +
              " /bin/sh -c 'cd / && PATH=/opt/inst-bin:$PATH exec dornick-inst \"$@\"' sh \"$@\"; }\n";
  run.launcher = "through_path";
  run.after = std::string(kUninstallDir) + "/uninstall-bin --version\n" + PurgeAndList(ShellQuote(INSTANT_SLEEP));
  Outcome o = Install(scratch, run);
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find(kCongratulations), std::string::npos) << o.out;
  EXPECT_EQ(o.after.rfind("12.5.22750\nuninstaller=yes\nuninstall=0\n", 0), 0u) << o.after;
  EXPECT_EQ(o.after.find("present "), std::string::npos) << o.after;
}

// A reinstall whose last package fails: the services it stopped run again,
// in the order of the start sequence.
TEST_F(InstallFailure, FailedReinstallStartsTheStoppedServicesAgain) {
  ScratchDir scratch("failed-reinstall");
  Request run;
  run.args = kRegistration;
  run.setup = ShellQuote(INSTANT_SLEEP) + " " + ShellQuote(DORNICK_PROGRAM) + " -B " + ShellQuote(PELLHAUS_PROGRAM) +
              " --options-file /root/install.options " + kRegistration +
              " </dev/null >/dev/null 2>&1 || echo first install failed\n: > " + kServiceState + "/calls\n" +
              RpmInFront("case \"$1$f\" in -U*MorvantideAgent*) echo 'error: no room' >&2; exit 1;; esac");
  run.launcher = ShellQuote(INSTANT_SLEEP);
  Outcome o = Install(scratch, run);
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  std::vector<std::string> actions;
  for (const std::string& line : Lines(o.Upper(std::string(kServiceState) + "/calls"))) {
    const size_t blank = line.find(' ');
    const std::string action = line.substr(blank + 1, line.find(' ', blank + 1) - blank - 1);
    if (action == "stop" || action == "start") actions.push_back(line.substr(0, blank) + " " + action);
  }
  EXPECT_EQ(actions, (std::vector<std::string>{"zorvani_ulk stop", "zorvani_zqs stop", "zorvani_agent stop",
                                               "ostrel stop", "ostrel start", "zorvani_zqs start", "zorvani_ulk start",
                                               "zorvani_agent start"}));
  EXPECT_NE(std::find(o.log.begin(), o.log.end(), "The installation has failed: starting the stopped services again."),
            o.log.end());
}

// rpm refuses the first package of a first install, so no package database
// is ever made: nothing can be installed, and the uninstaller removes the
// rest without one.
TEST_F(InstallFailure, FirstPackageRefusedLeavesNoDatabaseAndARemovableInstall) {
  ScratchDir scratch("first-package");
  Request run;
  run.args = kRegistration;
  run.setup = RpmInFront(
      "case \"$1$f\" in -U*trelmod26_modules*) echo 'error: trelmod26_modules: refused' >&2; "
      "exit 1;; esac");
  run.launcher = ShellQuote(INSTANT_SLEEP);
  run.after = "[ -e /var/lib/Zorvani/.rpmdb ] && echo database\n" + PurgeAndList(ShellQuote(INSTANT_SLEEP));
  Outcome o = Install(scratch, run);
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_EQ(o.after.rfind("uninstaller=yes\nuninstall=0\n", 0), 0u) << o.after;
  EXPECT_EQ(o.after.find("present "), std::string::npos) << o.after;
}

// A first install that rpm stopped stays a first install: the uninstaller
// it wrote ahead of the packages answers that no product is installed, and
// the same command run again installs and registers anew.
TEST_F(InstallFailure, FailedFirstInstallRunAgainIsAFirstInstall) {
  ScratchDir scratch("first-again");
  Request run;
  run.args = kRegistration;
  run.setup = "touch /root/refuse\n" +
              RpmInFront(
                  "[ -e /root/refuse ] && case \"$1$f\" in -U*MorvantideAgent*) echo 'error: MorvantideAgent: "
                  "cannot be installed' >&2; exit 1;; esac");
  run.launcher = ShellQuote(INSTANT_SLEEP);
  run.after = "echo first:; " + std::string(kUninstallDir) + "/uninstall --product-info\nrm /root/refuse\n" +
              ShellQuote(INSTANT_SLEEP) + " " + ShellQuote(DORNICK_PROGRAM) + " -B " + ShellQuote(PELLHAUS_PROGRAM) +
              " --options-file /root/install.options " + kRegistration +
              " </dev/null >/root/second.out 2>&1; echo second=$?\n"
              "grep -c 'Already installed product version: DRAVEL_NONE 0.0.0' /var/log/ombrast-setup.log\n"
              "LC_ALL=C ls -A " +
              kUninstallDir + "\n";
  Outcome o = Install(scratch, run);
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_EQ(o.after,
            "first:\nDRAVEL_NONE 0.0.0\nsecond=0\n2\ndef_config\nlibnewt.so\nlibpopt.so\nlibslang.so\nmacros\nrpmrc\n"
            "uninstall\nuninstall-bin\nuninstall.xml\n")
      << o.after << o.Upper("/root/second.out");
  EXPECT_NE(o.Upper("/root/second.out").find(kCongratulations), std::string::npos) << o.Upper("/root/second.out");
  // Registered as a new machine, nothing updated.
  const std::vector<std::string> calls = RegistrationCalls(o);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find(" -o register --raw "), std::string::npos) << calls[0];
  EXPECT_FALSE(o.Has("/var/lib/Zorvani/Appliance/.accomplish_update"));
}

}  // namespace

// Kernel build prerequisites: the kernel version check in process, the
// headers package, the build directory, the tool check and the test compile
// with the real gcc inside the throw-away root, against a staged
// /lib/modules/<release>.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "products/pondrel/install/msi/linux_install/distribution.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/kernel_prerequisites.h"
#include "tests/e2e/e2e_support.h"
#include "tests/products/pondrel/install/msi/linux_install/fake_system_probe.h"

using namespace E2e;

namespace {

// The invented release names every staged path, and the probe gets it as its first argument, so
// the tests do not depend on the kernel of the machine that runs them.
const std::string kRelease = "5.14.0-70.test.x86_64";
const std::string kProbe = KERNEL_PROBE_PATH;

// Runs the script inside the throw-away root with `probe` naming the probe
// program for the staged release; its standard output is the result.
RunResult InRoot(const std::string& script) {
  // Defines a shell function named probe ahead of the script, so a test can write "probe headers
  // yum ..." and have the release put in. Both fixed words are quoted here, and "$@" hands the
  // remaining arguments on unsplit, which the cases with blanks and line ends in one argument
  // need.
  return ShellInThrowawayRoot("probe() { " + ShellQuote(kProbe) + " " + ShellQuote(kRelease) + " \"$@\"; }\n" + script);
}

// A refusal is a FatalError whose descr holds the whole message, with the release repeated as
// given. 2.4.17 and 2.4.18 sit on either side of the limit. "2.4" lacks a third number, and
// "linux-2.6.32" has three but does not begin with them, so both are refused.
TEST(CheckKernelVersion, RefusesKernelsBefore2418AndReleasesWithoutThreeNumbers) {
  struct Case {
    const char* release;
    bool passes;
  } cases[] = {
      {"2.4.17", false}, {"2.4.18", true},        {"2.6.32-754.el6.x86_64", true},
      {"2.4", false},    {"linux-2.6.32", false}, {"4.14.256", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    FakeSystemProbe probe;
    probe.release = c.release;
    if (c.passes) {
      EXPECT_NO_THROW(check_kernel_version());
      continue;
    }
    try {
      check_kernel_version();
      ADD_FAILURE() << "no error";
    } catch (const FatalError& error) {
      ASSERT_NE(error.descr, nullptr);
      EXPECT_EQ(std::string(error.descr), std::string("You are running kernel version ") + c.release +
                                              ". Qirel Davidoviza Rodiz supports only Linux kernel version 2.4.18 "
                                              "or later.");
    }
  }
}

// The number packs the three parts as major, minor and patch, the last two in one byte each.
// Unclamped, 4.14.256 would be 0x40E00 + 0x100 = 0x40F00, the same as 4.15.0. Held at 255 it is
// 0x40EFF and keeps its place below 4.15.
TEST(KernelVersionNumber, EachPartIsClampedSo41425StaysBelow4150) {
  EXPECT_LT(KernelVersionNumberOf("4.14.256"), KernelVersionNumberOf("4.15.0"));
  EXPECT_LE(KernelVersionNumberOf("4.14.256"), 0x40EFF);
  EXPECT_GT(KernelVersionNumberOf("4.15.0"), 0x40EFF);
}

TEST(KernelHeadersPackageName, FromTheOwnerOfTheModulesDirectoryOnYumAndTheReleaseOnApt) {
  // The line that reports the rpm query, compared character for character, double blanks included.
  // Its presence in an expected text shows that rpm was asked, and its absence, as for apt or a
  // missing directory, that it was not.
  const std::string query = "ran: rpm -q --qf '%{NAME}\\n' -f  '/lib/modules/" + kRelease + "/kernel'  2>/dev/null\n";
  // The args give the package system, the text rpm answers with and its exit status. An owner
  // named kernel-core, or an answer unusable as a name, leads to plain kernel-devel. Another owner
  // gives its own name plus "-devel-", so kernel-uek becomes kernel-uek-devel-<release>.
  struct Case {
    const char* name;
    std::string args;
    bool staged;
    std::string expected;
  } cases[] = {
      {"kernel-core owns it", "yum kernel-core 0", true, "kernel-devel-" + kRelease + "\n" + query},
      {"another package owns it", "yum kernel-uek 0", true, "kernel-uek-devel-" + kRelease + "\n" + query},
      {"no owner named", "yum '' 0", true, "kernel-devel-" + kRelease + "\n" + query},
      {"rpm complains on standard output", "yum 'file /lib/modules/x is not owned by any package' 1", true,
       "kernel-devel-" + kRelease + "\n" + query},
      // Two packages own it: two names, the first one's headers.
      {"two owners", "yum 'fixb\nfixa\n' 0", true, "fixb-devel-" + kRelease + "\n" + query},
      {"two owners, one kernel-core", "yum 'kernel-modules\nkernel-core\n' 0", true,
       "kernel-devel-" + kRelease + "\n" + query},
      {"owner line too long for a name", "yum '" + std::string(1024, 'k') + "\n' 0", true,
       "kernel-devel-" + kRelease + "\n" + query},
      {"directory missing", "yum kernel-uek 0", false, "kernel-devel-" + kRelease + "\n"},
      {"apt", "apt kernel-uek 0", true, "linux-headers-" + kRelease + "\n"},
      {"neither", "none kernel-uek 0", true, "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without staging, the modules directory is absent and the yum case has to fall back without a
    // query. The && keeps the probe from running over a directory that could not be made.
    const std::string stage = c.staged ? "mkdir -p /lib/modules/" + kRelease + "/kernel && " : "";
    RunResult run = InRoot(stage + "probe headers " + c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.expected);
  }
}

// Two installed packages own the modules directory: the real rpm names both,
// and the headers are those of the first it names (the query itself is the
// oracle), never of the two names run together.
TEST(KernelHeadersPackageName, TwoOwnersOfTheModulesDirectoryAreTwoNames) {
  const std::string dir = OWNER_FIXTURE_DIR;
  // The packages are installed without their dependencies, and --force-debian lets rpm install on
  // a Debian system, where it otherwise refuses. The && chain stops at the first failure, so a
  // status of 0 means that the output holds the probe's line followed by the answer of the plain
  // query.
  RunResult run = InRoot("rpm -i --nodeps --force-debian " + ShellQuote(dir + "/fixa-1.0-1.noarch.rpm") + " " +
                         ShellQuote(dir + "/fixb-1.0-1.noarch.rpm") + " && probe headers-rpm && " +
                         "rpm -q --qf '%{NAME}\\n' -f /lib/modules/" + kRelease + "/kernel");
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string chosen, first, second;
  std::getline(lines, chosen);
  std::getline(lines, first);
  std::getline(lines, second);
  // Either order of the owners is accepted, since only agreement with rpm matters: if the query
  // lists fixb and then fixa, the probe must have printed fixb-devel-<release>.
  EXPECT_TRUE((first == "fixa" && second == "fixb") || (first == "fixb" && second == "fixa")) << run.out;
  EXPECT_EQ(chosen, first + "-devel-" + kRelease);
}

// Lists the test-compile directories before and after the check, so that
// those the machine's /tmp already holds do not count.
const char kNewDirs[] =
    "new_dirs() { ls -d /tmp/dornick.* 2>/dev/null | sort > /tmp/after; comm -13 /tmp/before /tmp/after; }\n"
    "ls -d /tmp/dornick.* 2>/dev/null | sort > /tmp/before\n";

// Makes the build directory that the check looks for, with the include directory that gcc is given
// by -I. It ends in a line end, so further script text can follow directly.
std::string Stage() { return "mkdir -p /lib/modules/" + kRelease + "/build/include\n"; }

TEST(TestCompileKernelObject, ASuccessfulCompileLeavesNoDirectory) {
  // kNewDirs has to come before the probe, because its last line records the directories that
  // exist already. Afterwards comm -13 prints just the names found in the second list alone, for
  // which both lists must be sorted. Empty brackets therefore mean no new directory and no
  // message.
  RunResult run = InRoot(Stage() + kNewDirs + "probe compile; echo \"[$(new_dirs)]\"");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "[]\n");
}

TEST(TestCompileKernelObject, ABrokenIncludeKeepsTheDirectoryWithItsLog) {
  // gcc reads stdc-predef.h from the include path before the source.
  RunResult run = InRoot(Stage() + "echo '#error broken header' > /lib/modules/" + kRelease +
                         "/build/include/stdc-predef.h\n" + kNewDirs +
                         "probe compile; echo; d=$(new_dirs); echo \"$d\"; ls \"$d\"; cat \"$d/test.log\"; "
                         "stat -c %a \"$d\"");
  EXPECT_EQ(run.status, 0) << run.err;
  // The message has no line end of its own, so the bare echo after the probe supplies it. The
  // first line is then the message and the second the new directory, whose random name is needed
  // to build the expected texts below.
  const size_t end = run.out.find('\n');
  ASSERT_NE(end, std::string::npos) << run.out;
  const std::string text = run.out.substr(0, end);
  const std::string rest = run.out.substr(end + 1);
  const std::string dir = rest.substr(0, rest.find('\n'));
  ASSERT_EQ(dir.rfind("/tmp/dornick.", 0), 0u) << run.out;
  EXPECT_EQ(text, "Failed to compile the test module. See " + dir + "/test.log.");
  EXPECT_NE(rest.find("test.c\ntest.log\n"), std::string::npos) << rest;
  // The log begins with the command, every path quoted, then gcc's complaint.
  const std::string command = "gcc -c -I'/lib/modules/" + kRelease + "/build/include' -DMODULE -D__KERNEL__ '" + dir +
                              "/test.c' -o '" + dir + "/test.o' >>'" + dir + "/test.log' 2>&1\n";
  EXPECT_NE(rest.find(command), std::string::npos) << rest;
  EXPECT_NE(rest.find("#error broken header"), std::string::npos) << rest;
  // The directory is open to its owner alone. The mode is the last thing the script prints, on a
  // line of its own.
  EXPECT_NE(rest.find("\n700\n"), std::string::npos) << rest;
}

TEST(TestCompileKernelObject, AMissingGccIsNamedAsSuch) {
  // Removes the gcc found on the PATH and the two usual places, so that no second copy answers
  // instead. This touches just the throw-away root. The closing 1 counts the new directories: the
  // one made for the compile stays behind here as well.
  RunResult run =
      InRoot(Stage() + "for g in $(command -v gcc) /usr/bin/gcc /usr/local/bin/gcc; do rm -f \"$g\"; done\n" +
             kNewDirs + "probe compile; echo; new_dirs | wc -l");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "GCC is not installed on the system. Please install it manually.\n1\n");
}

// With the check skipped, the probe prints nothing and leaves no directory.
TEST(TestCompileKernelObject, SkipPrereqCheckMakesNoDirectory) {
  RunResult run = InRoot(Stage() + kNewDirs + "probe compile-skipped; echo \"[$(new_dirs)]\"");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "[]\n");
}

TEST(TestCompileKernelObject, AMissingBuildDirectoryIsReportedBeforeAnyDirectoryIsMade) {
  const std::string begin = "Failed to find directory '/lib/modules/" + kRelease +
                            "/build' that contains the kernel sources required for the installation.\n";
  // No Stage() here, so the build directory is missing. Both the plain check and the compile must
  // report it with the same text, and the brackets at the end show that the compile stopped before
  // making its directory.
  for (const char* check : {"builddir", "compile"}) {
    SCOPED_TRACE(check);
    RunResult run = InRoot(std::string(kNewDirs) + "probe " + check + "; echo \"[$(new_dirs)]\"");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind(begin, 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\nThen, repeat the installation.\nFor details, refer to "), std::string::npos);
    EXPECT_EQ(run.out.substr(run.out.size() - 3), "[]\n");
  }
  RunResult staged = InRoot(Stage() + "probe builddir");
  EXPECT_EQ(staged.out, "");
}

// Only a stat of a path that cannot exist: safe in process.
TEST(CheckKernelBuildDir, ATextLongerThanAnyFixedBufferIsKeptWhole) {
  FakeSystemProbe probe;
  probe.release = "0.0.0-none";
  const std::string shortText = check_kernel_build_dir();
  const std::string shortHead = "Failed to find directory '/lib/modules/" + probe.release + "/build'";
  ASSERT_EQ(shortText.rfind(shortHead, 0), 0u) << shortText;

  // A single path component of 5000 characters is longer than Linux file systems allow, so the
  // lookup fails just as it does for the short release.
  probe.release = std::string(5000, 'r');
  const std::string text = check_kernel_build_dir();
  const std::string head = "Failed to find directory '/lib/modules/" + probe.release + "/build'";
  EXPECT_GT(text.size(), 4352u);
  ASSERT_EQ(text.rfind(head, 0), 0u);
  // The short text serves as the model: apart from the release, the two must agree to the last
  // character, which a cut anywhere would break.
  EXPECT_EQ(text.substr(head.size()), shortText.substr(shortHead.size()));
}

TEST(CheckToolVersion, AFailingVersionRunNamesThePackage) {
  // The first run uses the real make and prints nothing, leaving only the line end from echo. Then
  // make is overwritten by a script that exits with 2. The file still exists and can be run, so
  // the message must come from the failed version run and not from a search of the PATH.
  RunResult run =
      InRoot("probe tool make; echo; printf '#!/bin/sh\\nexit 2\\n' > \"$(command -v make)\"; probe tool make");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "\nPackage 'make' is not installed. Please install it manually.");
}

}  // namespace

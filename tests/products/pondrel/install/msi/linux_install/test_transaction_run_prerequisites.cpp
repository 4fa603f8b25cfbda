// The build prerequisites of an install run through the distribution's own
// YUM and APT methods, against the package tools' stand-ins inside the
// throw-away root: what is missing is installed, what is present is not,
// and a failing yum or apt-get is logged while the main install goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/standins.h"

using namespace E2e;

namespace {

const std::string kRelease = "4.15.0-1.test";

// An empty yum, aptGet or log means that there was no such file to copy out, or that it was empty.
struct Outcome {
  RunResult run;
  std::string yum, aptGet, log;
};

Outcome RunPrerequisites(const std::string& tool, const std::string& scenario) {
  ScratchDir scratch("prerequisites");
  ThrowawayOptions options;
  options.binds = {scratch.Path()};
  // Semicolons join the steps, so the copies are made even when the probe fails. The closing
  // "true" sets the script's status to 0, so a test learns the result from the output and the
  // files and not from that status.
  const std::string script = StageStandins(STANDIN_DIR) + scenario + ShellQuote(PREREQUISITES_PROBE) + " " +
                             ShellQuote(kRelease) + " " + tool + "; cp " + kStandinState + "/yum.argv " +
                             ShellQuote(scratch / "yum") + " 2>/dev/null; cp " + kStandinState + "/apt-get.argv " +
                             ShellQuote(scratch / "apt-get") + " 2>/dev/null; cp /tmp/prerequisites.log " +
                             ShellQuote(scratch / "log") + "; true";
  Outcome outcome;
  outcome.run = ShellInThrowawayRoot(script, options);
  // The member stays empty without a copied file, and the APT test relies on that to show that
  // apt-get had nothing to do.
  if (Exists(scratch / "yum")) outcome.yum = ReadFile(scratch / "yum");
  if (Exists(scratch / "apt-get")) outcome.aptGet = ReadFile(scratch / "apt-get");
  if (Exists(scratch / "log")) outcome.log = ReadFile(scratch / "log");
  return outcome;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(TransactionRunPrerequisites, YumInstallsWhatRpmDoesNotKnow) {
  // The machine's rpm database knows none of them.
  Outcome o = RunPrerequisites("yum", "");
  EXPECT_EQ(o.run.out, "main: install trelmod26_modules\n") << o.run.err;
  // The newline after the name ends the recorded line, so every package must have a call of its
  // own.
  for (const std::string& name :
       std::vector<std::string>{"gcc", "make", "perl", "kernel-devel-" + kRelease, "elfutils-libelf-devel"})
    EXPECT_TRUE(Has(o.yum, "-y install " + name + "\n")) << name << "\n" << o.yum;
  EXPECT_TRUE(Has(o.log, "Trying to install the required packages by using YUM.\n")) << o.log;
}

TEST(TransactionRunPrerequisites, AFailingYumIsLoggedAndTheMainInstallGoesOn) {
  Outcome o = RunPrerequisites("yum", Scenario("yum-install.rc", "1"));
  EXPECT_EQ(o.run.out, "main: install trelmod26_modules\n") << o.run.err;
  EXPECT_TRUE(Has(o.log, "Failed to install the required packages by using YUM.\n")) << o.log;
}

TEST(TransactionRunPrerequisites, AptRunsOnlyForWhatDpkgLacksAndLogsBothLines) {
  std::string present;
  // All four packages are staged as installed, which leaves nothing for apt-get.
  for (const std::string& name : std::vector<std::string>{"gcc", "make", "perl", "linux-headers-" + kRelease})
    present += Scenario("dpkg-status-" + name, "install ok installed");
  Outcome all = RunPrerequisites("apt", present);
  EXPECT_EQ(all.run.out, "main: install trelmod26_modules\n") << all.run.err;
  EXPECT_EQ(all.aptGet, "");
  EXPECT_TRUE(Has(all.log, "Trying to install the required packages by using APT\n")) << all.log;
  EXPECT_TRUE(Has(all.log, "Finished installing the required packages by using APT\n")) << all.log;

  // No package status is staged here, so gcc counts as lacking. The finishing line is expected
  // even after the failure.
  Outcome failing = RunPrerequisites("apt", Scenario("apt-get.rc", "100"));
  EXPECT_EQ(failing.run.out, "main: install trelmod26_modules\n") << failing.run.err;
  EXPECT_TRUE(Has(failing.aptGet, "gcc")) << failing.aptGet;
  EXPECT_TRUE(Has(failing.log, "Failed to install the required packages by using APT\n")) << failing.log;
  EXPECT_TRUE(Has(failing.log, "Finished installing the required packages by using APT\n")) << failing.log;
}

}  // namespace

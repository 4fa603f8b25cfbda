// Required packages installed by YUM and APT, and the SDK check, against
// the package tools' stand-ins inside the throw-away root: the command
// lines the tools receive, the progress they cause, their failures, and a
// cancel that ends exactly the yum run the installer started.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/standins.h"

using namespace E2e;

namespace {

class InstallMethodsStandins : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }

  // Stages the stand-ins and `scenario`, runs `probe`, then `after`.
  RunResult Run(const std::string& scenario, const std::string& probe, const std::string& after = "") {
    return ShellInThrowawayRoot(StageStandins(STANDINS_DIR) + scenario + INSTALL_METHOD_PROBE " " + probe +
                                "; status=$?; " + after + "exit $status");
  }
};

std::string Lines(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line;
  return text;
}

}  // namespace

TEST_F(InstallMethodsStandins, YumInstallRunsTheQuotedCommandWithPseudoProgress) {
  RunResult run = Run(Scenario("yum-install.out", Lines("Installing : kernel-devel\n", 20)), "yum-install kernel-devel",
                      "echo; cat /var/lib/standins/yum.argv; ");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("progress 47501/100000\nprogress 50001/100000\nprogress 100/100\ndone\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\n-y install kernel-devel\n"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("Running 'yum -y install 'kernel-devel'':"), std::string::npos) << run.err;
  // The acceptance notice of an unattended run, once.
  size_t notice = run.err.find("Trying to install the required packages by using YUM.\n");
  EXPECT_NE(notice, std::string::npos);
  EXPECT_EQ(run.err.find("Trying to install the required packages by using YUM.\n", notice + 1), std::string::npos);
}

TEST_F(InstallMethodsStandins, MirrorFailureCancelKillsOnlyTheRunsGroup) {
  // An unrelated process named yum, started before the run.
  std::string unrelated = "mkdir -p /tmp/other; cp /bin/sleep /tmp/other/yum; /tmp/other/yum 1000 & other=$!; ";
  RunResult run = Run(unrelated + Scenario("yum-install.hang", "") +
                          Scenario("yum-install.out",
                                   "Downloading packages:\n"
                                   "http://first.example.com/centos/7/os/x86_64/Packages/a.rpm: [Errno 12] Timeout\n"
                                   "https://mirror.example.org/centos/7/os/x86_64/Packages/a.rpm: [Errno 14] 404\n"
                                   "Trying other mirror.\n"),
                      "yum-install kernel-devel",
                      // A killed process may still be on its way out, or a zombie not yet reaped.
                      "ending() { kill -0 $1 2>/dev/null && ! grep -q '^State:[[:space:]]*Z' /proc/$1/status; }; "
                      "for p in $(cat /var/lib/standins/helper.pid /var/lib/standins/yum.pid); do "
                      "while ending $p; do sleep 0.01; done; done; "
                      "kill -0 $other && echo unrelated alive; "
                      "ending $(cat /var/lib/standins/helper.pid) || echo helper gone; "
                      "ending $(cat /var/lib/standins/yum.pid) || echo stand-in gone; ");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.out.find("YumError: Failed to install package kernel-devel using YUM\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("unrelated alive\nhelper gone\nstand-in gone\n"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("YUM has failed to access the repository at mirror.example.org.\n"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("YUM transaction cancelled by user, killing."), std::string::npos);
  EXPECT_NE(run.err.find("Failed to install the required package 'kernel-devel' by using YUM."), std::string::npos);
}

TEST_F(InstallMethodsStandins, AptProgressAndExitCodes) {
  std::string output =
      "Selecting previously unselected package rpm.\n(Reading database ... 45%\r(Reading database "
      "... 100%\r(Reading database ... 24316 files and directories currently installed.)\n";
  RunResult run = Run(Scenario("apt-get.out", output), "apt-install rpm", "echo; cat /var/lib/standins/apt-get.argv; ");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "progress 40/100\nprogress 100/100\ndone\n\n--assume-yes install rpm\n");

  run = Run(Scenario("apt-get.out", "E: Unable to locate package rpm\n") + Scenario("apt-get.rc", "100"),
            "apt-install rpm");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "AptError: Failed to install package rpm using APT\n");
  EXPECT_NE(run.err.find("Failed to install the required package 'rpm' by using APT. Please install it manually.\n"),
            std::string::npos);
  EXPECT_NE(run.err.find("E: Unable to locate package rpm\nReturn value: 100"), std::string::npos) << run.err;
}

TEST_F(InstallMethodsStandins, DpkgStatusDecidesWhetherAPackageIsThere) {
  RunResult run = Run(Scenario("dpkg-status-rpm", "deinstall ok config-files"), "dpkg-installed rpm");
  EXPECT_EQ(run.out, "not installed\ndone\n");
  run = Run(Scenario("dpkg-status-rpm", "install ok installed"), "dpkg-installed rpm");
  EXPECT_EQ(run.out, "installed\ndone\n");
  // Missing: installed through apt-get once the run accepts.
  run = Run(Scenario("dpkg-status-rpm", "deinstall ok config-files"), "ensure-apt rpm",
            "cat /var/lib/standins/dpkg.argv /var/lib/standins/apt-get.argv; ");
  EXPECT_EQ(run.out, "present\ndone\n-s rpm\n--assume-yes install rpm\n") << run.err;
}

TEST_F(InstallMethodsStandins, ParallelsSdkVersions) {
  std::string virtuozzo = StageFile("/etc/virtuozzo-release", "Virtuozzo release 7.5.0\n");
  struct Case {
    const char* version;  // null: no such package
    const char* answer;
  } cases[] = {
      {"6.9.17", "outdated"},   {"5.0", "outdated"},     {"6", "outdated"},
      {"6.10", "not outdated"}, {"7.0", "not outdated"}, {nullptr, "not outdated"},
  };
  std::string script;
  std::string expected;
  for (const Case& c : cases) {
    script += "rm -f /var/lib/standins/yum-*; ";
    if (c.version != nullptr)
      script += Scenario("yum-info-parallels-virtualization-sdk.x86_64",
                         std::string("Loaded plugins: fastestmirror\nAvailable Packages\nName        : "
                                     "parallels-virtualization-sdk\nVersion     : ") +
                             c.version + "\nRelease     : 1\n");
    script += INSTALL_METHOD_PROBE " sdk-outdated; ";
    expected += std::string(c.answer) + "\ndone\n";
  }
  RunResult run = Run(virtuozzo + script, "sdk-outdated", "cat /var/lib/standins/yum.argv; ");
  expected += "not outdated\ndone\n";
  // Cache first, then with repository access, for every case.
  std::string argv;
  for (size_t i = 0; i < std::size(cases) + 1; ++i)
    argv += "-C info parallels-virtualization-sdk.x86_64\ninfo parallels-virtualization-sdk.x86_64\n";
  EXPECT_EQ(run.out, expected + argv) << run.err;

  // Not Virtuozzo: no question to YUM at all.
  run = Run("", "sdk-outdated", "test -e /var/lib/standins/yum.argv && echo asked; ");
  EXPECT_EQ(run.out, "not outdated\ndone\n");
}

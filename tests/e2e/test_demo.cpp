// scripts/demo.sh with stand-ins for dornick (DEMO_DORNICK): its status is 0
// only when the install, the uninstall and the check that nothing is left all
// worked, and a failure names its step; the account is short and the whole
// log goes below the build directory it was given.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

// Stand-in bodies: what the "install" leaves, as shell lines run as root
// inside the demo's throw-away root.
constexpr const char kInstallsUninstaller[] =
    "mkdir -p /usr/lib/Zorvani/Morvantide/uninstall /etc/Zorvani && echo x > /etc/Zorvani/Global.config && "
    "printf '#!/bin/sh\\n%s\\n' \"$UNINSTALL\" > /usr/lib/Zorvani/Morvantide/uninstall/uninstall && "
    "chmod 755 /usr/lib/Zorvani/Morvantide/uninstall/uninstall && echo 'Congratulations!' && echo 'All in place.'";

struct DemoCase {
  const char* what;
  const char* install;    // the stand-in's body
  const char* uninstall;  // the uninstall script's body, for kInstallsUninstaller
  int status;
  const char* says;  // a line of the account
};

void PrintTo(const DemoCase& c, std::ostream* os) { *os << c.what; }

class Demo : public ::testing::TestWithParam<DemoCase> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
};

TEST_P(Demo, StatusAndAccount) {
  const DemoCase& c = GetParam();
  ScratchDir build("demo");
  std::filesystem::create_directories(build / "bin");
  std::filesystem::create_symlink(PELLHAUS_PROGRAM, build / "bin/pellhaus");
  const std::string standIn = build / "dornick-stand-in";
  WriteFile(standIn, std::string("#!/bin/sh\nUNINSTALL=") + ShellQuote(c.uninstall ? c.uninstall : "") + "\n" +
                         c.install + "\n");
  ASSERT_EQ(chmod(standIn.c_str(), 0755), 0);

  RunResult run = RunProgram(
      {"env", "DEMO_DORNICK=" + standIn, std::string(DORNICK_SOURCE_DIR) + "/scripts/demo.sh", build.Path()});
  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  EXPECT_NE(run.out.find(std::string(c.says) + "\n"), std::string::npos) << run.out;
  // The account, not the log: dornick's output and the installer log stay in the file.
  EXPECT_NE(run.out.find("the whole log is in " + (build / "demo/demo.log") + "\n"), std::string::npos) << run.out;
  EXPECT_LT(std::count(run.out.begin(), run.out.end(), '\n'), 25) << run.out;
  const std::string log = ReadFile(build / "demo/demo.log");
  EXPECT_NE(log.find("== install: " + standIn), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Demo,
    ::testing::Values(DemoCase{"install_fails", "echo 'stand-in: nothing installed'; exit 1", nullptr, 1,
                               "demo: FAILED at the install step: dornick ended with status 1"},
                      DemoCase{"uninstall_fails", kInstallsUninstaller, "exit 4", 1,
                               "demo: FAILED at the uninstall step: the uninstall script ended with status 4"},
                      DemoCase{"something_left", kInstallsUninstaller, "rm -rf /usr/lib/Zorvani", 1,
                               "demo: FAILED at the nothing-left check step: left behind: /etc/Zorvani"},
                      DemoCase{"every_step_works", kInstallsUninstaller, "rm -rf /usr/lib/Zorvani /etc/Zorvani", 0,
                               "-- left: nothing"}),
    [](const auto& p) { return std::string(p.param.what); });

}  // namespace

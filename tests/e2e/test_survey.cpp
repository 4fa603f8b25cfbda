// The installer object's survey inside the throw-away root, against the
// package tools' stand-ins: the failures that end it, the RPM database
// question answered unattended, the installed product and components read
// from the brand's uninstall records, and the selection of components.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/standins.h"

using namespace E2e;

namespace {

// The shipped "ubuntu" rule: LV_DEEP_RPMDB_CHECK and LV_USE_APT_INSTALL.
const std::string kUbuntu = StageFile("/etc/issue", "Ubuntu 22.04.3 LTS \\n \\l\n");
const std::string kRpmInstalled = Scenario("dpkg-status-rpm", "install ok installed");

std::string Executable(const std::string& path, const std::string& script) {
  return "mkdir -p \"$(dirname " + ShellQuote(path) + ")\"; " + StageFile(path, script) + "chmod 755 " +
         ShellQuote(path) + "; ";
}

class Survey : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }

  RunResult Probe(const std::string& scenario, const std::string& arguments, const std::string& after = "") {
    return ShellInThrowawayRoot(StageStandins(STANDINS_DIR) + scenario + SURVEY_PROBE " " + arguments +
                                "; status=$?; " + after + "exit $status");
  }
};

}  // namespace

TEST_F(Survey, FailuresThatEndTheRun) {
  struct Case {
    std::string scenario;
    const char* text;
  } cases[] = {
      {kUbuntu + Scenario("apt-get.rc", "100"),
       "Failed to install the required package 'RPM' by using APT. Please install it manually.\n"
       "Please install the RPM utility."},
      {Scenario("rpm-version.rc", "1"), "Please install the RPM utility."},
      {kUbuntu + kRpmInstalled + Scenario("rpm-aq.out", "error: cannot open Packages index\n") +
           Scenario("rpm-aq.rc", "1"),
       "Failed to query the RPM database. The RPM database is probably corrupted."},
      {kUbuntu + kRpmInstalled + Scenario("rpm-aq.out", "error: db5 error(-30969) DB_VERSION_MISMATCH\n") +
           Scenario("rpm-aq.rc", "1") + "rm -rf /root/.rpmdb; ",
       "Cannot remove the RPM database."},
  };
  for (const Case& c : cases) {
    RunResult run = Probe(c.scenario, PELLHAUS_PROGRAM);
    EXPECT_EQ(run.status, 1) << c.text << "\n" << run.err;
    EXPECT_EQ(run.out, std::string("FatalError: ") + c.text + "\n") << run.err;
  }
}

TEST_F(Survey, UnattendedDatabaseQuestionRemovesThePrivateDatabase) {
  RunResult run =
      Probe(kUbuntu + kRpmInstalled + Scenario("rpm-aq.out", "error: db5 error(-30969) DB_VERSION_MISMATCH\n") +
                Scenario("rpm-aq.rc", "1") + "mkdir -p /root/.rpmdb; touch /root/.rpmdb/marker; ",
            PELLHAUS_PROGRAM, "test -e /root/.rpmdb/marker || echo removed; ");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("removed\n"), std::string::npos) << run.out;
  // The APT check saw rpm in place: nothing was installed.
  EXPECT_EQ(run.err.find("apt-get"), std::string::npos);
}

TEST_F(Survey, InstalledProductAndComponentsFromTheBrandsRecords) {
  const std::string brand = "/usr/lib/Zorvani";
  std::string scenario =
      Executable(brand + "/Morvantide/uninstall/uninstall",
                 "#!/bin/sh\n[ \"$1\" = --product-info ] && echo 'DRAVEL_CLOUD 12.0.100'\n") +
      StageFile(brand + "/Morvantide/uninstall/uninstall.xml",
                "<install-transaction><package name=\"MorvantideAgent\" version=\"12.0\"/></install-transaction>") +
      Executable(brand + "/Other/uninstall/uninstall", "#!/bin/sh\n") +
      StageFile(brand + "/Other/uninstall/uninstall.xml",
                "<install-transaction><package name=\"dkms\"/><package name=\"StorageServer\"/>"
                "</install-transaction>") +
      Executable(brand + "/Broken/uninstall/uninstall", "#!/bin/sh\n") +
      StageFile(brand + "/Broken/uninstall/uninstall.xml", "<install-transaction><package");
  RunResult run = Probe(scenario, PELLHAUS_PROGRAM " MorvantideAgent,dkms,trelmod26_modules exclude");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("This installer product version: DRAVEL_CLOUD 12.5.22750\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Already installed product version: DRAVEL_CLOUD 12.0.100\n"), std::string::npos);
  EXPECT_NE(run.err.find("Already installed packages: <MorvantideAgent StorageServer dkms >\n"), std::string::npos)
      << run.err;
  EXPECT_NE(
      run.err.find("GetInstalledPackagesList: failed to parse uninstall.xml in " + brand + "/Broken/uninstall.\n"),
      std::string::npos);
  // The cut record may list any package: every one is kept.
  EXPECT_EQ(run.out, "packages: \nuninstall dir: " + brand + "/Morvantide/uninstall\n");
  EXPECT_NE(run.err.find("The uninstall record of another product cannot be read (" + brand +
                         "/Broken/uninstall): its packages are unknown, so none is removed: <"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("The uninstall record of another product in " + brand +
                         "/Broken/uninstall cannot be read, so no package that it may list is removed: "),
            std::string::npos)
      << run.err;

  // Without it dkms, listed by another product, stays with it; this
  // product's own record does not count. The agent's set lists the module
  // package before its own.
  scenario.resize(scenario.find(Executable(brand + "/Broken/uninstall/uninstall", "#!/bin/sh\n")));
  run = Probe(scenario, PELLHAUS_PROGRAM " MorvantideAgent,dkms,trelmod26_modules exclude");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "packages: trelmod26_modules MorvantideAgent trelmod26_modules \nuninstall dir: " + brand +
                         "/Morvantide/uninstall\n");
}

TEST_F(Survey, ComponentSelection) {
  struct Case {
    const char* ids;
    const char* out;
  } cases[] = {
      {"MorvantideAgent,,dkms", "FatalError: Unknown component id specified: \n"},
      {"''", "FatalError: Unknown component id specified: \n"},
      {"nosuch", "FatalError: Unknown component id specified: nosuch\n"},
      // One optional set: every selected set, available or not; but not one
      // without the optional set it requires.
      {"MorvantideAgent,dkms", "packages: trelmod26_modules dkms MorvantideAgent dkms \n"},
      {"ZivezIdeROD,dkms",
       "FatalError: The component 'ZivezIdeROD' cannot be installed without the component 'MorvantideAgent'. Select "
       "'MorvantideAgent' as well, or leave 'ZivezIdeROD' out.\n"},
      // Two optional sets: each is asked; not on Virtuozzo, ZivezIdeROD is left out.
      {"MorvantideAgent,ZivezIdeROD,dkms", "packages: trelmod26_modules dkms MorvantideAgent dkms \n"},
  };
  for (const Case& c : cases) {
    RunResult run = Probe("", std::string(PELLHAUS_PROGRAM " ") + c.ids);
    EXPECT_EQ(run.out.substr(0, run.out.find("uninstall dir:")), c.out) << c.ids << "\n" << run.err;
  }
}

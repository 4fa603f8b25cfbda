// The RPM method through the recording runner: the probes decide the mode
// once, and the mode gives the exact install and remove commands; the
// private database's presence answers; rpm's percentages reach the sink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/xml/xml_tag.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_method_rpm.h"
#include "products/pondrel/install/msi/linux_install/install_method_rpm_test_seam.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/package.h"
#include "tests/e2e/e2e_support.h"
#include "tests/products/pondrel/install/msi/linux_install/fake_system_probe.h"
#include "tests/products/pondrel/install/msi/linux_install/log_capture.h"
#include "tests/products/pondrel/install/msi/linux_install/recording_command_runner.h"
#include "tests/products/pondrel/install/msi/linux_install/rpm_progress_recorder.h"

namespace {

// An RPM file package with a path and a conflict that need quoting.
class FakeRpmFile : public PackageImpl {
 public:
  void GetRequirements(std::vector<PackageDependency*>&) override {}
  uint64_t GetSize() override { return 1; }
  void GetConflicts(std::vector<std::string>& names) override { names = conflicts; }
  const char* GetInstallName() override { return "/var/tmp/RPMS.ab/it's 1.rpm"; }
  bool IsPackageFile() override { return true; }
  void GetAttribute(PackageAttribute key, Common::UString& text) override {
    text = key == PackageAttribute::NAME      ? WidenBytes("agent")
           : key == PackageAttribute::VERSION ? WidenBytes("1.0")
           : key == PackageAttribute::RELEASE ? WidenBytes("2;x")
                                              : Common::UString();
  }
  std::vector<std::string> conflicts;
};

class RpmMethod : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetRpmMethodProbes();
    TheInstallerOptions.tmp_dir = const_cast<char*>(scratch_.Path().c_str());
  }
  void TearDown() override {
    ForgetRpmMethodProbes();
    SetRpmDistributionNameForTesting(nullptr);
    TheInstallerOptions.tmp_dir = nullptr;
    TheInstallerOptions.force_system_rpm_db = 0;
  }
  // The commands run after the probes and the preparation.
  std::vector<std::string> TextsFrom(std::size_t first) {
    std::vector<std::string> texts = runner_.Texts();
    return std::vector<std::string>(texts.begin() + static_cast<long>(first), texts.end());
  }

  E2e::ScratchDir scratch_{"rpm-method"};
  RecordingCommandRunner runner_;
  FakeSystemProbe probe_;
};

TEST_F(RpmMethod, ModeGivesTheInstallAndRemoveCommands) {
  const std::string kDb = "--dbpath '/var/lib/Zorvani/.rpmdb'";
  struct Case {
    const char* what;
    int sedStatus;
    bool usageHasForceDebian;
    bool forceSystemDb;
    const char* distribution;
    bool noDeps;
    std::string install, remove;
  };
  const Case cases[] = {
      {"system database", 0, true, false, "rhel7", false, "rpm -U --percent --force   --nopostun 'x' ",
       "rpm -e  'agent-1.0-2;x' "},
      {"system database, no dependency check", 0, false, false, "rhel7", true,
       "rpm -U --percent --force  --nodeps --nopostun 'x' ", "rpm -e  'agent-1.0-2;x' "},
      {"private database with --force-debian", 1, true, false, "debian", false,
       "rpm -U --percent --force --force-debian --nodeps --nopostun 'x' " + kDb,
       "rpm -e --force-debian 'agent-1.0-2;x' " + kDb},
      {"private database, rpm without --force-debian", 1, false, false, "debian", false,
       "rpm -U --percent --force  --nodeps --nopostun 'x' " + kDb, "rpm -e  'agent-1.0-2;x' " + kDb},
      {"system database forced", 1, true, true, "debian", false, "rpm -U --percent --force   --nopostun 'x' ",
       "rpm -e  'agent-1.0-2;x' "},
      {"esx25 drops --percent and --nopostun", 0, false, false, "esx25", false, "rpm -U  --force    'x' ",
       "rpm -e  'agent-1.0-2;x' "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForgetRpmMethodProbes();
    RecordingCommandRunner runner;
    runner.Answer("rpm -q sed 2>&1", "package sed is not installed\n", c.sedStatus);
    runner.Answer("rpm 2>&1", c.usageHasForceDebian ? "  --force-debian   force installation\n" : "Usage: rpm\n");
    TheInstallerOptions.force_system_rpm_db = c.forceSystemDb ? 1 : 0;
    SetRpmDistributionNameForTesting(c.distribution);
    InstallMethodRPM method;
    const std::size_t first = runner.commands.size();
    FakeRpmFile package;
    package.conflicts = {"old agent"};
    const bool noDeps = c.noDeps;
    method.Install(&package, nullptr, &noDeps);
    method.Remove(&package);
    std::string install = c.install;
    // A quote in the path: double quotes inside the shell's quotes, as rpm
    // reads such a file argument once more by its own quoting rules.
    install.replace(install.find("'x'"), 3, "'\"/var/tmp/RPMS.ab/it'\\''s[ ]1.rpm\"'");
    std::vector<std::string> texts = runner.Texts();
    texts.erase(texts.begin(), texts.begin() + static_cast<long>(first));
    EXPECT_EQ(texts, (std::vector<std::string>{"rpm -e 'old agent' 2>&1", install + " 2>&1", c.remove + " 2>&1"}));
    EXPECT_EQ(runner.commands[0].text, "rpm -q sed 2>&1");
  }
}

TEST_F(RpmMethod, ProbesRunOncePerProcess) {
  runner_.Answer("rpm -q sed 2>&1", "sed-4.8\n", 0);
  LogCapture log;
  InstallMethodRPM first;
  const std::size_t afterFirst = runner_.commands.size();
  InstallMethodRPM second;
  EXPECT_EQ(afterFirst, 2u);
  EXPECT_EQ(runner_.commands.size(), afterFirst);
  const std::string text = log.Text();
  EXPECT_NE(text.find(":Looking for sed in RPM DB, called command 'rpm -q sed 2>&1', RetCode:0, Output:\nsed-4.8\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(":Will use system RPM DB\n"), std::string::npos) << text;
}

TEST_F(RpmMethod, PrivateModeAnswersSystemNamesWithoutAQuery) {
  runner_.Answer("rpm -q sed 2>&1", "", 1);
  InstallMethodRPM method;
  const std::size_t first = runner_.commands.size();
  EXPECT_TRUE(method.IsInstalled("libXext.so.6"));
  EXPECT_TRUE(method.IsInstalled("bash-completion"));
  EXPECT_EQ(runner_.commands.size(), first);
  runner_.Answer("rpm -q --whatprovides 'perl' --dbpath '/var/lib/Zorvani/.rpmdb' >/dev/null 2>&1", "", 0);
  runner_.Answer("rpm -q --whatprovides 'perl'\\''s' --dbpath '/var/lib/Zorvani/.rpmdb' >/dev/null 2>&1", "", 256);
  EXPECT_TRUE(method.IsInstalled("perl"));
  EXPECT_FALSE(method.IsInstalled("perl's"));
  EXPECT_EQ(TextsFrom(first),
            (std::vector<std::string>{"rpm -q --whatprovides 'perl' --dbpath '/var/lib/Zorvani/.rpmdb' >/dev/null 2>&1",
                                      "rpm -q --whatprovides 'perl'\\''s' --dbpath '/var/lib/Zorvani/.rpmdb' "
                                      ">/dev/null 2>&1"}));
  // Without uname nothing counts as present.
  probe_.release.clear();
  EXPECT_FALSE(method.IsInstalled("libXext.so.6"));
}

TEST_F(RpmMethod, SystemModeAsksTheSystemDatabase) {
  runner_.Answer("rpm -q sed 2>&1", "", 0);
  InstallMethodRPM method;
  runner_.Answer("rpm -q --whatprovides 'libXext.so.6' >/dev/null 2>&1", "", 1);
  EXPECT_FALSE(method.IsInstalled("libXext.so.6"));
}

TEST_F(RpmMethod, PercentagesReachTheSinkAndFailuresThrowWithTheCapture) {
  runner_.Answer("rpm -q sed 2>&1", "", 0);
  InstallMethodRPM method;
  FakeRpmFile package;
  RpmProgressRecorder sink;
  runner_.AnswerPrefix("rpm -U", "Preparing...\n%% 0.000000\n%% 40.000000\nagent\n%% 100.000000\n%% x\n");
  method.Install(&package, &sink, nullptr);
  EXPECT_EQ(sink.amounts, (std::vector<std::uint64_t>{0, 40, 100}));
  EXPECT_EQ(sink.totals, (std::vector<std::uint64_t>{100, 100, 100}));

  runner_.AnswerPrefix("rpm -e", "error: package agent-1.0-2;x is not installed\n", 1);
  try {
    method.Remove(&package);
    ADD_FAILURE() << "no error";
  } catch (const TransactionError& error) {
    ASSERT_NE(error.output, nullptr);
    char text[128] = {};
    EXPECT_GT(fread(text, 1, sizeof text - 1, error.output), 0u);
    EXPECT_STREQ(text, "error: package agent-1.0-2;x is not installed\n");
    fclose(error.output);
  }
}

// A runner that cannot start the install command.
class NoInstallRunner : public RecordingCommandRunner {
 public:
  FILE* POpen(const std::string& command, const char* mode, const char* const* environment) override {
    if (command.rfind("rpm -U", 0) == 0) return nullptr;
    return RecordingCommandRunner::POpen(command, mode, environment);
  }
};

TEST_F(RpmMethod, CommandThatCannotStartIsAFailedCommand) {
  NoInstallRunner runner;
  runner.Answer("rpm -q sed 2>&1", "", 0);
  InstallMethodRPM method;
  FakeRpmFile package;
  try {
    method.Install(&package, nullptr, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const TransactionError& error) {
    ASSERT_NE(error.output, nullptr);
    fclose(error.output);
  }
}

TEST_F(RpmMethod, NonRpmPackageIsAnInternalError) {
  runner_.Answer("rpm -q sed 2>&1", "", 0);
  InstallMethodRPM method;
  std::unique_ptr<PackageImpl> described = CreatePackageDescr(xml_tag("package"));
  try {
    method.Install(described.get(), nullptr, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const InternalError& error) {
    EXPECT_NE(std::string(error.descr).find("Trying to install non-rpm package"), std::string::npos);
  }
  EXPECT_THROW(method.Install(nullptr, nullptr, nullptr), InternalError);
}

}  // namespace

// Required distribution packages installed by YUM and APT, unattended, with
// the commands answered by the recording runner (the real tools' runs are
// in the end-to-end tests with stand-ins).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/format_with_argument.h"
#include "products/pondrel/install/msi/linux_install/install_answers_test_seam.h"
#include "products/pondrel/install/msi/linux_install/install_method_apt.h"
#include "products/pondrel/install/msi/linux_install/install_method_yum.h"
#include "products/pondrel/install/msi/linux_install/package_yum_apt.h"
#include "products/pondrel/install/msi/linux_install/progress_window.h"
#include "tests/products/pondrel/install/msi/linux_install/log_capture.h"
#include "tests/products/pondrel/install/msi/linux_install/recording_command_runner.h"
#include "tests/products/pondrel/install/msi/linux_install/transaction_fakes.h"

namespace {

using Steps = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The answers about installing with APT or YUM are kept outside the fixture and outlive a test.
// They are dropped before and after each one, so that an acceptance or a decline remembered by one
// test can't silence a message or block an install in the next.
class InstallByName : public ::testing::Test {
 protected:
  void SetUp() override { ForgetInstallAnswers(); }
  void TearDown() override { ForgetInstallAnswers(); }

  // The returned callback holds a pointer to this fixture, so it must not be called after the test
  // has ended. Reports go to one list in call order, so a test can check both their number and
  // their values.
  PackageProgress Recorder() {
    return [this](std::uint64_t done, std::uint64_t total) { steps.emplace_back(done, total); };
  }

  RecordingCommandRunner runner;
  Steps steps;
};

std::string Repeat(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line;
  return text;
}

}  // namespace

TEST(FormatWithArgument, ReplacesEveryPlaceholder) {
  EXPECT_EQ(FormatWithArgument("{0} and {0}", "x"), "x and x");
  // A null argument counts as empty text, so just the placeholder disappears.
  EXPECT_EQ(FormatWithArgument("at {0}.", nullptr), "at .");
  EXPECT_EQ(FormatWithArgument("none", "x"), "none");
}

TEST_F(InstallByName, UnattendedAcceptancePrintedOnce) {
  testing::internal::CaptureStderr();
  EXPECT_TRUE(AskInstallWithApt("a"));
  // The second question finds the remembered answer and prints nothing, hence the single line
  // expected below. The line carries no package name, so the null name doesn't matter to it.
  EXPECT_TRUE(AskInstallWithApt(nullptr));
  EXPECT_TRUE(IsAptInstallAccepted());
  // The two tools keep separate answers: accepting APT must not accept YUM.
  EXPECT_FALSE(IsYumInstallAccepted());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Trying to install the required packages by using APT.\n");
}

TEST_F(InstallByName, YumCommandLinesAndPseudoProgress) {
  // Exit code 1 from the query means the package is not installed, which is what lets the install
  // go on to yum.
  runner.Answer("rpm -q 'kernel-devel' >/dev/null 2>&1", "", 1);
  runner.Answer("exec setsid yum -y install 'kernel-devel' 2>&1", Repeat("Installing...\n", 20), 0);
  testing::internal::CaptureStderr();
  InstallPackageWithYum("kernel-devel", Recorder());
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(runner.commands.size(), 2u);
  // The query matters for its exit code alone, while yum is spawned so that its output can be
  // followed line by line as progress.
  EXPECT_EQ(runner.commands[0].kind, "system");
  EXPECT_EQ(runner.commands[1].kind, "spawn");
  // The locale travels in the environment list here, not in the command text. The texts that yum
  // prints are matched in English, so the locale has to be fixed.
  EXPECT_EQ(runner.commands[1].environment, std::vector<std::string>{"LANG=C"});
  // Twenty lines of output give twenty steps, and the end of the run adds one more.
  ASSERT_EQ(steps.size(), 21u);
  // The total is unknown, so lines are counted instead. The first gives 2501 and the twentieth
  // 50001 of 100000, which fits 2500 a line plus one over this stretch. The closing 100 of 100
  // uses another scale, so a receiver must look at both numbers of a step.
  EXPECT_EQ(steps[0], std::make_pair(std::uint64_t{2501}, std::uint64_t{100000}));
  EXPECT_EQ(steps[19], std::make_pair(std::uint64_t{50001}, std::uint64_t{100000}));
  EXPECT_EQ(steps[20], std::make_pair(std::uint64_t{100}, std::uint64_t{100}));
}

TEST_F(InstallByName, PseudoProgressApproachesTheTotalWithoutReachingIt) {
  runner.Answer("exec setsid yum -y install 'p' 2>&1", Repeat("x\n", 400), 0);
  EXPECT_EQ(RunYum("yum -y install 'p'", Recorder()), 0);
  ASSERT_EQ(steps.size(), 401u);
  // The loop ends before index 400 because that is the closing step on its own scale, whose
  // smaller number would look like a step back. Equal neighbours are allowed, since the growth
  // slows down near the total.
  for (size_t i = 1; i < 400; ++i) EXPECT_LE(steps[i - 1].first, steps[i].first);
  EXPECT_LT(steps[399].first, 100000u);
  EXPECT_GT(steps[399].first, 99900u);
}

TEST_F(InstallByName, AlreadyInstalledIsSkipped) {
  runner.Answer("rpm -q 'p' >/dev/null 2>&1", "", 0);
  LogCapture log;
  InstallPackageWithYum("p", Recorder());
  // One recorded command means that just the rpm query ran and yum was never started.
  EXPECT_EQ(runner.commands.size(), 1u);
  EXPECT_NE(log.Text().find("InstallMethodYUM: installation of already installed package p was requested, skipping."),
            std::string::npos);
}

TEST_F(InstallByName, MirrorFailureNamesTheLastHostAndUnattendedCancels) {
  // Two lines name a host, and the message must take the one nearest to the mirror error:
  // mirror.example.org, cut at the slash after it, and not first.example. The scripted exit code
  // is 0, yet RunYum returns 1, because the cancel decides the result.
  runner.Answer("exec setsid yum -y install 'p' 2>&1",
                "http://first.example/a.rpm\n"
                "Downloading https://mirror.example.org/centos/7/x.rpm: [Errno 14]\n"
                "Trying other mirror.\n"
                "never read\n",
                0);
  LogCapture log;
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunYum("yum -y install 'p'", Recorder()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "YUM has failed to access the repository at mirror.example.org.\n");
  // An undisturbed run would give five steps for these four lines, one for each line and one at
  // the end. Three show that the run was cut short.
  EXPECT_EQ(steps.size(), 3u);
  EXPECT_NE(log.Text().find("YUM transaction cancelled by user, killing."), std::string::npos);
  // The group is killed by signal, no "killall" of every yum of the machine.
  for (const RecordedCommand& command : runner.commands) EXPECT_EQ(command.text.find("killall"), std::string::npos);
}

TEST_F(InstallByName, FailedYumThrowsAndAnotherYumInstallAfterADeclineThrowsAtOnce) {
  // The prefix answers each rpm query with "not installed", and it still applies after the
  // recorded commands are cleared below. Otherwise the later calls would skip the package instead
  // of throwing.
  runner.AnswerPrefix("rpm -q ", "", 1);
  runner.Answer("exec setsid yum -y install 'p' 2>&1", "No package p available.\n", 1);
  testing::internal::CaptureStderr();
  EXPECT_THROW(InstallPackageWithYum("p", Recorder()), YumError);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to install the required package 'p' by using YUM. Please install it manually.\n"),
            std::string::npos);

  // A "Skip" of the question is remembered: no question, no yum run.
  RememberInstallAnswers(0, -1);
  // This drops the record of the first install, so that the list compared below holds just the
  // calls made after the decline.
  runner.commands.clear();
  testing::internal::CaptureStderr();
  EXPECT_THROW(InstallPackageWithYum("p", Recorder()), YumError);
  EXPECT_THROW(InstallPackageWithYum("p", Recorder()), YumError);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The rpm query still comes first on each call, since a package that is already there needs no
  // answer. The decline then stops the call before yum.
  EXPECT_EQ(runner.Texts(), (std::vector<std::string>{"rpm -q 'p' >/dev/null 2>&1", "rpm -q 'p' >/dev/null 2>&1"}));
  EXPECT_FALSE(IsYumInstallAccepted());
}

TEST_F(InstallByName, EnsureWithYumChecksThenInstalls) {
  runner.Answer("LANG=C rpm -q 'gcc' >/dev/null 2>&1", "", 1);
  // This form differs from InstallPackageWithYum: the locale is part of the command text, there is
  // no setsid, and a failure comes back as false with the details in the log instead of an
  // exception.
  runner.Answer("LANG=C yum -y install 'gcc' 2>&1", "fails\n", 1);
  LogCapture log;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(EnsurePackageWithYum("gcc"));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(runner.Texts(),
            (std::vector<std::string>{"LANG=C rpm -q 'gcc' >/dev/null 2>&1", "LANG=C yum -y install 'gcc' 2>&1"}));
  EXPECT_NE(log.Text().find("Error after executing LANG=C yum -y install 'gcc' 2>&1 while installing gcc using "
                            "YUM:\nfails\nReturn value: 1"),
            std::string::npos);
}

// The exit code alone can't decide: dpkg also exits with 0 for a removed package whose
// configuration files remain, and for one left half configured. The status line has to say
// "install ok installed".
TEST_F(InstallByName, DpkgCountsOnlyInstallOkInstalled) {
  struct Case {
    const char* output;
    int code;
    bool installed;
  } cases[] = {
      {"Package: rpm\nStatus: install ok installed\nVersion: 4.18\n", 0, true},
      {"Package: rpm\nStatus: deinstall ok config-files\nVersion: 4.18\n", 0, false},
      {"Package: rpm\nStatus: install ok half-configured\n", 0, false},
      {"dpkg-query: package 'rpm' is not installed\n", 1, false},
  };
  for (const Case& c : cases) {
    // Each case gets its own runner, which receives the commands in place of the fixture's one.
    // This keeps the list of texts down to the single query of the case.
    RecordingCommandRunner local;
    local.Answer("LANG=C dpkg -s 'rpm' 2>&1", c.output, c.code);
    EXPECT_EQ(IsInstalledByDpkg("rpm"), c.installed) << c.output;
    EXPECT_EQ(local.Texts(), std::vector<std::string>{"LANG=C dpkg -s 'rpm' 2>&1"});
  }
  // A null name is refused by an exception before it can become part of a command.
  EXPECT_THROW(IsInstalledByDpkg(nullptr), InternalError);
}

TEST_F(InstallByName, AptProgressFromTheDatabaseReadingLines) {
  // The database readings are redrawn with carriage returns, so several of them share one line
  // that ends in a newline. Four readings give two steps, and 40 is none of the printed
  // percentages, so the steps are not a plain copy of the readings.
  runner.Answer("LANG=C apt-get --assume-yes install 'rpm' 2>&1",
                "Unpacking...\n(Reading database ... 5%\r(Reading database ... 45%\r"
                "(Reading database ... 100%\r(Reading database ... 12345 files installed.)\n",
                0);
  testing::internal::CaptureStderr();
  InstallPackageWithApt("rpm", Recorder());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(steps, (Steps{{40, 100}, {100, 100}}));
  // The first command is already apt-get: InstallPackageWithApt does not ask dpkg whether the
  // package is there. EnsureRpmWithApt does that before calling for an install.
  EXPECT_EQ(runner.commands[0].kind, "spawn");
}

TEST_F(InstallByName, AptNonZeroExitOrKilledFails) {
  // The value -1 stands for a process killed by a signal, which has no exit code of its own. It
  // must fail just like an ordinary error code.
  for (int code : {100, -1}) {
    RecordingCommandRunner local;
    local.Answer("LANG=C apt-get --assume-yes install 'rpm' 2>&1", "E: Unable to locate package rpm\n", code);
    LogCapture log;
    testing::internal::CaptureStderr();
    EXPECT_THROW(InstallPackageWithApt("rpm", Recorder()), AptError) << code;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Trying to install the required packages by using APT.\n"
              "Failed to install the required package 'rpm' by using APT. Please install it manually.\n");
    EXPECT_NE(log.Text().find("while installing rpm using APT:\nE: Unable to locate package rpm"), std::string::npos);
    // Without this the second pass would find APT already accepted, the "Trying to install" line
    // would not be printed again, and the exact comparison of the error output would fail.
    ForgetInstallAnswers();
  }
}

TEST_F(InstallByName, EnsureRpmWithApt) {
  // The query succeeds but reports a removed package, so the install must still be tried. Its exit
  // code 100 then reaches the caller as AptError.
  runner.Answer("LANG=C dpkg -s 'rpm' 2>&1", "Status: deinstall ok config-files\n", 0);
  runner.Answer("LANG=C apt-get --assume-yes install 'rpm' 2>&1", "", 100);
  testing::internal::CaptureStderr();
  EXPECT_THROW(EnsureRpmWithApt(), AptError);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(runner.Texts(),
            (std::vector<std::string>{"LANG=C dpkg -s 'rpm' 2>&1", "LANG=C apt-get --assume-yes install 'rpm' 2>&1"}));
}

namespace {

// Turns the calls into text, so that one comparison covers their order, kind and numbers. Package
// starts carry the word "start", which makes a missing or an extra start visible in the list.
class RecordingProgress : public rpmProgress {
 public:
  void StartPackage(std::uint64_t size, const char* name, const char*) override {
    steps.push_back("start " + std::string(name) + " " + std::to_string(size));
  }
  void Progress(std::uint64_t amount, std::uint64_t total) override {
    steps.push_back(std::to_string(amount) + "/" + std::to_string(total));
  }
  std::vector<std::string> steps;
};

// Claims to be a package file, the one property that makes the methods installing by name refuse
// it.
class FileLikePackage : public FakePackage {
 public:
  FileLikePackage() : FakePackage("a.rpm") {}
  bool IsPackageFile() override { return true; }
};

}  // namespace

TEST_F(InstallByName, MethodsInstallPackagesByTheirInstallName) {
  runner.Answer("rpm -q 'kernel-devel' >/dev/null 2>&1", "", 1);
  runner.Answer("exec setsid yum -y install 'kernel-devel' 2>&1", "one line\n", 0);
  std::unique_ptr<PackageImpl> package = CreatePackageYUM("kernel-devel");
  RecordingProgress progress;
  testing::internal::CaptureStderr();
  InstallMethodYUM().Install(package.get(), &progress, nullptr);
  testing::internal::GetCapturedStderr();
  // One line of output gives the first pseudo step and the closing one. There is no "start" entry:
  // an install by name reports amounts only.
  EXPECT_EQ(progress.steps, (std::vector<std::string>{"2501/100000", "100/100"}));
  // The install name came from the info query first (cache, then remote).
  EXPECT_EQ(runner.Texts()[0], "LANG=C yum -C info 'kernel-devel'");
}

TEST_F(InstallByName, MethodsRefusePackageFiles) {
  FileLikePackage file;
  RecordingProgress progress;
  EXPECT_THROW(InstallMethodYUM().Install(&file, &progress, nullptr), InternalError);
  // YUM refuses before it reports anything. This has to be checked before the APT call, which
  // shares the same recorder.
  EXPECT_TRUE(progress.steps.empty());
  try {
    InstallMethodAPT().Install(&file, &progress, nullptr);
    FAIL() << "no error";
  } catch (const InternalError& error) {
    EXPECT_NE(std::string(error.descr).find("Trying to install rpm package by APT install method"), std::string::npos);
  }
  // APT reports completion even though it throws, so a finished progress is no proof of an
  // installed package.
  EXPECT_EQ(progress.steps, std::vector<std::string>{"100/100"});
  EXPECT_TRUE(runner.commands.empty());
}

// The prebuilt-kernel list of the package bundle, read through a private
// directory that is gone again afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/linex/create_process.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/prebuilt_kernels.h"
#include "tests/products/pondrel/install/msi/linux_install/log_capture.h"

namespace {

class PrebuiltKernels : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/prebuilt.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    tmpDir_ = pattern;
    savedTmp_ = TheInstallerOptions.tmp_dir;
    savedBundle_ = TheInstallerOptions.packages_bundle;
    TheInstallerOptions.tmp_dir = tmpDir_.data();
  }
  void TearDown() override {
    TheInstallerOptions.tmp_dir = savedTmp_;
    TheInstallerOptions.packages_bundle = savedBundle_;
    if (system(("rm -rf " + ShellQuote(tmpDir_)).c_str()) != 0) perror("rm");
  }
  bool TmpDirEmpty() const {
    std::string output;
    RunProcessCaptureOutput(output, ("ls -A " + ShellQuote(tmpDir_)).c_str(), false, nullptr);
    return output.empty();
  }

  std::string tmpDir_;
  char* savedTmp_ = nullptr;
  char* savedBundle_ = nullptr;
};

TEST_F(PrebuiltKernels, ReadsEveryReleaseOfTheBundlesList) {
  TheInstallerOptions.packages_bundle = const_cast<char*>(PELLHAUS_PROGRAM);
  std::vector<std::string> releases{"kept"};
  read_prebuilt_kernels_list(releases);
  ASSERT_EQ(releases.size(), 52u);
  EXPECT_EQ(releases[0], "kept");
  EXPECT_EQ(releases[1], "2.6.18-128.7.1.el5");
  for (const std::string& release : releases) EXPECT_EQ(release.find_first_of("\r\n"), std::string::npos);
  EXPECT_TRUE(TmpDirEmpty());
}

TEST_F(PrebuiltKernels, LinesAreCutAtTheirLineEnds) {
  TheInstallerOptions.packages_bundle = const_cast<char*>(FIXTURE_ZIP);
  std::vector<std::string> releases;
  read_prebuilt_kernels_list(releases);
  EXPECT_EQ(releases, (std::vector<std::string>{"3.10.0-1160.el7.x86_64", "4.18.0-80.el8.x86_64"}));
  EXPECT_TRUE(TmpDirEmpty());
}

TEST_F(PrebuiltKernels, MissingListIsLoggedAndChangesNothing) {
  TheInstallerOptions.packages_bundle = nullptr;
  LogCapture log;
  std::vector<std::string> releases{"kept"};
  read_prebuilt_kernels_list(releases);
  EXPECT_EQ(releases, std::vector<std::string>{"kept"});
  EXPECT_NE(log.Text().find(":Data file trelmod26_modules.lst is not found.\n"), std::string::npos) << log.Text();
  EXPECT_TRUE(TmpDirEmpty());
}

}  // namespace

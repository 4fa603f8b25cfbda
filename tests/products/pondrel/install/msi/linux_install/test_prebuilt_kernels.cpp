// The prebuilt-kernel list of the package bundle, read through a private
// directory that is gone again afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/linex/create_process.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/prebuilt_kernels.h"
#include "tests/core/common/temp_base.h"
#include "tests/products/pondrel/install/msi/linux_install/log_capture.h"
#include "tests/products/pondrel/install/msi/linux_install/scratch_zip.h"

namespace {

// Both options the fixture changes are process-wide raw pointers. They are saved before a test and
// put back afterwards, so a pointer into a test's own strings does not outlive that test.
class PrebuiltKernels : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = TempBase() + "/prebuilt.XXXXXX";
    // mkdtemp replaces the six X characters in place. It therefore needs a writable buffer, and
    // pattern holds the real directory name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    tmpDir_ = pattern;
    savedTmp_ = TheInstallerOptions.tmp_dir;
    savedBundle_ = TheInstallerOptions.packages_bundle;
    // The option points into the buffer of tmpDir_. Assigning to that string or growing it during
    // a test could leave the option dangling.
    TheInstallerOptions.tmp_dir = tmpDir_.data();
  }
  void TearDown() override {
    TheInstallerOptions.tmp_dir = savedTmp_;
    TheInstallerOptions.packages_bundle = savedBundle_;
    if (system(("rm -rf " + ShellQuote(tmpDir_)).c_str()) != 0) perror("rm");
  }
  // With -A, ls also names hidden files but leaves out "." and "..", so a leftover dot file counts
  // as well.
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
  // The reader appends instead of replacing: 52 is the entry "kept" plus 51 releases from the
  // bundle.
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
  // Without a bundle there is no list to find. This is a logged condition and not an exception,
  // and the caller's vector keeps what it held.
  TheInstallerOptions.packages_bundle = nullptr;
  LogCapture log;
  std::vector<std::string> releases{"kept"};
  read_prebuilt_kernels_list(releases);
  EXPECT_EQ(releases, std::vector<std::string>{"kept"});
  EXPECT_NE(log.Text().find(":Data file trelmod26_modules.lst is not found.\n"), std::string::npos) << log.Text();
  EXPECT_TRUE(TmpDirEmpty());
}

TEST_F(PrebuiltKernels, ListCutShortLeavesNothingBehind) {
  // Larger than the head that every bundle must have.
  const std::string list = tmpDir_ + "/source.lst";
  {
    // The inner block closes the stream, which flushes the list before it is packed. The 1000
    // lines come to 21890 bytes: 10 of 20, 90 of 21 and 900 of 22.
    std::ofstream out(list);
    for (int i = 0; i < 1000; ++i) out << "3.10.0-" << i << ".el7.x86_64\n";
  }
  const std::string zip = tmpDir_ + "/spoiled.zip";
  ASSERT_TRUE(WriteStoredZip(zip, {{"trelmod26_modules.lst", list}}, true));
  // The source list and the archive lie in the same directory that the reader uses for its work.
  // Both are removed by hand, so the final emptiness check speaks of the reader's own files alone.
  ASSERT_EQ(unlink(list.c_str()), 0);
  TheInstallerOptions.packages_bundle = const_cast<char*>(zip.c_str());
  std::vector<std::string> releases;
  try {
    read_prebuilt_kernels_list(releases);
    ADD_FAILURE() << "no error";
  } catch (const FatalError& error) {
    EXPECT_EQ(std::string(error.descr), "The packages bundle " + zip +
                                            " is truncated or damaged: its entry trelmod26_modules.lst is cut short "
                                            "or does not match its checksum.");
  }
  // The damage must not leave a partial result: releases read before the error stay out of the
  // caller's vector.
  EXPECT_EQ(releases, std::vector<std::string>{});
  ASSERT_EQ(unlink(zip.c_str()), 0);
  EXPECT_TRUE(TmpDirEmpty());
}

}  // namespace

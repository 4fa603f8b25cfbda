/*
 * Checks that WriteFileAtomically either puts the whole new file in place or changes nothing. The
 * parameterized test makes one system call at a time fail and compares the directory's names
 * before and after; the plain tests cover the mode, a symbolic link at the target and a missing
 * directory. Errors are turned to text by Text, so that a test can search the whole chain for the
 * path and the reason.
 */
#include "core/file/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "core/common/error_text.h"
#include "enterprise/common/strings/utf8.h"
#include "tests/core/common/temp_dir.h"
#include "tests/core/file/atomic_write_faults.h"

namespace {

// A missing file reads as an empty string, so compare with non-empty content to prove that a file
// is there.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string Text(const Common::Error& error) { return ConvertToUtf8(FormatErrorChain(error).c_str()); }

class WriterFault : public testing::TestWithParam<WriteFault> {};

// Each failing call: the old content stays, no temporary is left, and the
// error names the file and the reason.
TEST_P(WriterFault, LeavesTheTargetAndNoTemporary) {
  // The target is tried both present and absent, since a failed write must not create it either.
  for (bool targetExists : {true, false}) {
    TempDir dir("atomic_file");
    const std::string target = dir.Path("state.xml");
    if (targetExists) dir.Write("state.xml", "old content");
    // Taken after the old file is written: the set holds "state.xml" or nothing, and a leftover
    // temporary would show as an extra name.
    const auto before = DirectoryNames(dir.path());
    FaultedWrite run = RunWithWriteFault(GetParam(), 0, [&] {
      return Text(WriteFileAtomically(target, "the new content, longer than the limit", FileAttributes{0640}));
    });
    ASSERT_TRUE(run.exited);
    EXPECT_TRUE(run.failed);
    EXPECT_EQ(DirectoryNames(dir.path()), before) << "target existed: " << targetExists;
    if (targetExists) {
      EXPECT_EQ(Read(target), "old content");
    }
    EXPECT_NE(run.message.find(target), std::string::npos) << run.message;
    EXPECT_NE(run.message.find(strerror(GetParam().error)), std::string::npos) << run.message;
  }
}

INSTANTIATE_TEST_SUITE_P(EachCall, WriterFault, testing::ValuesIn(WriteFaults()),
                         [](const testing::TestParamInfo<WriteFault>& row) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so spaces are replaced.
                           std::string name = row.param.name;
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

TEST(AtomicFile, ReplacesWithModeAndLeavesOnlyTheTarget) {
  TempDir dir("atomic_file");
  const std::string target = dir.Write("script", "old");
  // An empty error converts to false, so ASSERT_FALSE means that the write succeeded.
  ASSERT_FALSE(WriteFileAtomically(target, "#!/bin/sh\n", FileAttributes{0755}));
  EXPECT_EQ(Read(target), "#!/bin/sh\n");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(DirectoryNames(dir.path()), std::set<std::string>{"script"});
}

TEST(AtomicFile, ALinkAtTheTargetIsReplacedNotFollowed) {
  TempDir dir("atomic_file");
  const std::string elsewhere = dir.Write("elsewhere", "keep");
  const std::string target = dir.Path("record");
  ASSERT_EQ(symlink(elsewhere.c_str(), target.c_str()), 0);
  ASSERT_FALSE(WriteFileAtomically(target, "new", FileAttributes{0644}));
  EXPECT_EQ(Read(elsewhere), "keep");
  struct stat st;
  // lstat looks at the name itself; stat would follow a surviving link and report a regular file
  // anyway.
  ASSERT_EQ(lstat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(AtomicFile, KeepsTheExistingModeWhenAsked) {
  TempDir dir("atomic_file");
  const std::string target = dir.Write("record", "old");
  // 0600 differs from the 0644 fallback, so the final check can pass only if the mode was read
  // from the existing file. The absent file below takes the fallback.
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_FALSE(WriteFileAtomically(target, "new", AttributesOfExistingFile(target, 0644)));
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(AttributesOfExistingFile(dir.Path("absent"), 0644).mode, 0644u);
}

TEST(AtomicFile, AMissingDirectoryNamesTheFile) {
  TempDir dir("atomic_file");
  const std::string target = dir.Path("absent/record");
  Common::Error error = WriteFileAtomically(target, "x", FileAttributes{});
  EXPECT_EQ(SystemErrorOf(error), ENOENT);
  EXPECT_NE(Text(error).find(target), std::string::npos);
}

}  // namespace

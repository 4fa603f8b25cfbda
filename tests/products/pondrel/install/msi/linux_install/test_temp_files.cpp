// Scratch files, directory trees, the GUID-named private directories and
// the small process utilities.
#include "products/pondrel/install/msi/linux_install/temp_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/common/text_conversion.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/resource_temp_dir.h"
#include "tests/core/common/temp_dir.h"

namespace {

// Gives -1 for a directory that cannot be opened, so an expected 0 also proves that the directory
// exists.
int EntriesIn(const std::string& path) {
  int count = 0;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") ++count;
  }
  closedir(dir);
  return count;
}

// Converts unit by unit, so only ASCII text survives; the paths in these tests are expected to be
// ASCII.
std::string Narrow(const Common::UString& text) { return std::string(text.begin(), text.end()); }

TEST(TempFiles, ScratchFileHasNoNameAndMode0600) {
  TempDir dir("scratch");
  TheInstallerOptions.tmp_dir = const_cast<char*>(dir.path().c_str());
  FILE* stream = CreateTempFile();
  // Reset before the first assertion, because a failing ASSERT leaves the test and the option
  // would go on pointing into the string of a destroyed `dir`.
  TheInstallerOptions.tmp_dir = nullptr;
  ASSERT_NE(stream, nullptr);
  struct stat info;
  ASSERT_EQ(fstat(fileno(stream), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // A link count of 0 means the file is already unlinked: it lives only as long as the stream is
  // open.
  EXPECT_EQ(info.st_nlink, 0u);
  EXPECT_EQ(EntriesIn(dir.path()), 0);
  fputs("text", stream);
  // There is no rewind after the write, so ReadWholeFile has to go back to the start itself. It
  // adds a newline to the line read, and the caller frees the buffer.
  char* text = ReadWholeFile(stream);
  EXPECT_STREQ(text, "text\n");
  free(text);
  fclose(stream);
}

// The message shows the name pattern with its X characters not yet replaced, followed by the
// system's text for the error.
TEST(TempFiles, ScratchFileInAMissingDirectoryIsFatal) {
  TempDir dir("scratch");
  std::string missing = dir.Path("missing");
  TheInstallerOptions.tmp_dir = missing.data();
  try {
    CreateTempFile();
    ADD_FAILURE() << "no error";
  } catch (const FatalError& error) {
    EXPECT_STREQ(
        error.descr,
        ("Failed to create temporary file '" + missing + "/dornick.XXXXXX': No such file or directory").c_str());
  }
  TheInstallerOptions.tmp_dir = nullptr;
}

// An existing path is a success, so "a/b/c" gives 0 twice. "file/sub" fails because a component is
// a regular file, yet "file" itself gives 0: the result does not prove that the last component is
// a directory. Doubled and trailing slashes are accepted, and "a//d/" makes a/d.
TEST(TempFiles, MakeDirectories) {
  TempDir dir("mkdirs");
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  dir.Write("file", "x");
  struct Case {
    const char* path;
    int result;
  };
  const Case cases[] = {
      {"a/b/c", 0}, {"a/b/c", 0}, {".", 0}, {"/", 0}, {"file/sub", 1}, {"file", 0}, {"a//d/", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(MakeDirectories(c.path, 0755), c.result);
  }
  struct stat info;
  ASSERT_EQ(stat("a/b/c", &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(stat("a/d", &info), 0);
  // Leaves the scratch directory before `dir` is destroyed, so that the process does not keep a
  // working directory inside it.
  ASSERT_EQ(chdir("/"), 0);
}

// The two blanks before "x" go. Each line keeps its own newline and gets another, so "x\n" becomes
// "x\n\n".
TEST(TempFiles, ReadWholeFileDropsLeadingBlanks) {
  FILE* stream = tmpfile();
  fputs("  x\ny\n", stream);
  char* text = ReadWholeFile(stream);
  EXPECT_STREQ(text, "x\n\ny\n\n");
  free(text);
  fclose(stream);
}

TEST(TempFiles, SwapDescriptors) {
  int first[2], second[2];
  ASSERT_EQ(pipe(first), 0);
  ASSERT_EQ(pipe(second), 0);
  // The descriptor numbers stay and their targets change places: "b" written to first[1] now comes
  // out of second[0]. All four numbers remain open and are closed below.
  SwapDescriptors(first[1], second[1]);
  ASSERT_EQ(write(first[1], "b", 1), 1);
  ASSERT_EQ(write(second[1], "a", 1), 1);
  char c = 0;
  ASSERT_EQ(read(first[0], &c, 1), 1);
  EXPECT_EQ(c, 'a');
  ASSERT_EQ(read(second[0], &c, 1), 1);
  EXPECT_EQ(c, 'b');
  for (int fd : {first[0], first[1], second[0], second[1]}) close(fd);
}

// Unset, non-numeric and too large values all fall back to 0; 65534 is still accepted and 3999999
// is not. DISPLAY counts as set even when it is empty.
TEST(TempFiles, SudoUidAndDisplay) {
  struct Case {
    const char* value;  // null: unset
    unsigned uid;
  };
  const Case cases[] = {{nullptr, 0}, {"0", 0}, {"65534", 65534}, {"3999999", 0}, {"x", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    if (c.value != nullptr)
      setenv("SUDO_UID", c.value, 1);
    else
      unsetenv("SUDO_UID");
    EXPECT_EQ(GetSudoUid(), c.uid);
  }
  unsetenv("SUDO_UID");
  unsetenv("DISPLAY");
  EXPECT_FALSE(IsDisplaySet());
  setenv("DISPLAY", "", 1);
  EXPECT_TRUE(IsDisplaySet());
  unsetenv("DISPLAY");
}

// The base path does not exist beforehand, so the constructor has to create it. The pointers let
// the test end the two lifetimes one at a time.
TEST(TemporaryDirectory, TwoDirectoriesDifferAndEachRemovesOnlyItsOwn) {
  TempDir base("tempdirs");
  const Common::UString root = ToUtf16(base.Path("sub/base").c_str());
  auto first = std::make_unique<EnterpriseInstaller::TemporaryDirectory>(root);
  auto second = std::make_unique<EnterpriseInstaller::TemporaryDirectory>(root);
  const std::string one = Narrow(first->GetPath()), two = Narrow(second->GetPath());
  EXPECT_NE(one, two);
  EXPECT_EQ(one.back(), '/');
  EXPECT_EQ(one.substr(0, base.Path("sub/base/").size()), base.Path("sub/base/"));
  // A GUID name: 36 characters.
  EXPECT_EQ(one.size() - base.Path("sub/base/").size(), 37u);
  struct stat info;
  ASSERT_EQ(stat(one.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // Puts a file into the first directory, so its removal has to cope with contents.
  base.Write("sub/base/" + one.substr(base.Path("sub/base/").size()) + "inner", "x");
  first.reset();
  EXPECT_NE(stat(one.c_str(), &info), 0);
  EXPECT_EQ(stat(two.c_str(), &info), 0);
  second.reset();
  // 0 rather than -1: the private directories are gone, but the base directory stays.
  EXPECT_EQ(EntriesIn(base.Path("sub/base")), 0);
}

TEST(TemporaryDirectory, BelowAFileFails) {
  TempDir base("tempdirs");
  base.Write("file", "x");
  EXPECT_THROW(EnterpriseInstaller::TemporaryDirectory(ToUtf16(base.Path("file/sub").c_str())), Common::Error);
}

TEST(TemporaryResources, MissingEntryIsAnInternalError) {
  // Test programs carry no archive.
  EnterpriseInstaller::TemporaryResources resources;
  EXPECT_EQ(Narrow(resources.GetPath()).substr(0, 5), "/tmp/");
  try {
    resources.ExtractResource(ToUtf16("cert_bundle.pem"));
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0x624E20u);
  }
}

}  // namespace

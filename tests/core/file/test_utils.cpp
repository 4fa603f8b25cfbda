/*
 * Runs the directory and copy helpers against real trees in a temporary root and against in-memory
 * files. The directory tests prepare a tree with shell commands, call the helper on a directory
 * object and then look at the disk with lstat. Removal is tested twice, once on a directory that
 * tells its path and once on one that hides it, and both must give the same results. The helpers
 * return their errors, and several tests check that none stays pending in the object passed in.
 */
#include "core/file/utils.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/file/memfile.h"
#include "tests/core/file/posix_fixture.h"

namespace {

// Does not follow links, so a link to a directory gives false.
bool IsDir(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// A link counts as existing even if its target is gone.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Sets or clears the immutable flag; false where the file system refuses.
bool SetImmutable(const std::string& path, bool on) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    // The flags are read first and one bit is changed, so that the file's other flags survive.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

// A POSIX directory that does not tell its path, so removal goes through
// the interfaces instead of descriptors.
class PathlessDir : public posix_dir {
 public:
  using posix_dir::posix_dir;
  const unsigned short* GetDirPath() override { return nullptr; }
};

class DirectoryUtilsTest : public PosixFixture {
 protected:
  void TearDown() override {
    // An immutable file cannot be deleted, so the flag is cleared before the base class cleans up,
    // even when a test stopped halfway.
    std::system(("chattr -R -i '" + root_ + "' 2>/dev/null").c_str());
    PosixFixture::TearDown();
  }
  // The path need not exist; the creation tests open their targets before making them. The caller
  // owns the object.
  std::unique_ptr<rio_dir> Dir(const std::string& relative) {
    return std::unique_ptr<rio_dir>(dir_->OpenDir(U(relative).c_str()));
  }
};

TEST_F(DirectoryUtilsTest, CreateDirectoryRecursive) {
  const struct {
    const char* what;
    const char* prepare;  // shell commands run in the root first
    const char* target;
    std::uint32_t code;
  } cases[] = {
      {"existing", "mkdir -p a", "a", 0},
      {"parents missing", "mkdir a", "a/b/c", 0},
      {"all missing", "", "x/y/z", 0},
      {"link to a directory", "mkdir real && ln -s real link", "link", 0},
      {"file is the target", "touch f", "f", 0x40013},
      {"file in the way", "mkdir a && touch a/file", "a/file/c", 0x40013},
      {"file in the way higher up", "touch top", "top/b/c/d", 0x40013},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the root so that cases do not see each other's files. An empty preparation is
    // replaced by "true" because the shell needs a command after "&&".
    std::system(("cd '" + root_ + "' && rm -rf ./* && " + (*c.prepare ? c.prepare : "true")).c_str());
    auto dir = Dir(c.target);
    ASSERT_NE(dir, nullptr);
    Common::Error error = CreateDirectoryRecursive(dir.get());
    EXPECT_EQ(error.GetCode(), c.code);
    EXPECT_FALSE(dir->HoldsFailure()) << "no error is left pending";
    if (c.code == 0) {
      // In the link case the target itself is no directory to lstat, so the directory behind it is
      // accepted instead.
      EXPECT_TRUE(IsDir(Path(c.target)) || IsDir(Path("real")));
    }
  }
}

TEST_F(DirectoryUtilsTest, CreateDirectoryRecursiveRacingCreatorsAllSucceed) {
  for (int round = 0; round < 20; ++round) {
    // A new name in each round leaves all five levels missing, so the threads can collide at each
    // of them. One that finds a level just made by another must go on.
    const std::string target = "race" + std::to_string(round) + "/a/b/c/d";
    // Starts at 1, so a thread that stored no result would count as failed.
    std::vector<std::uint32_t> codes(8, 1);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < codes.size(); ++t)
      threads.emplace_back([&, t] {
        // Each thread has its own object; they share nothing but the path on the disk.
        posix_dir dir(Path(target));
        codes[t] = CreateDirectoryRecursive(&dir).GetCode();
      });
    for (auto& th : threads) th.join();
    for (std::size_t t = 0; t < codes.size(); ++t) EXPECT_EQ(codes[t], 0u) << "round " << round << " thread " << t;
    EXPECT_TRUE(IsDir(Path(target)));
  }
}

// Removal through descriptors (false) or through the interfaces (true).
class RemovalTest : public DirectoryUtilsTest, public testing::WithParamInterface<bool> {
 protected:
  std::unique_ptr<rio_dir> Top(const std::string& relative) {
    // Without a path the helper has to work through the directory interface, so the parameter
    // selects the route.
    if (GetParam()) return std::make_unique<PathlessDir>(Path(relative));
    return Dir(relative);
  }
};
INSTANTIATE_TEST_SUITE_P(Routes, RemovalTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& route) {
                           return route.param ? "interfaces" : "descriptors";
                         });

TEST_P(RemovalTest, KeepsTopOnRequest) {
  for (bool keepTop : {true, false}) {
    SCOPED_TRACE(keepTop);
    // Nested directories, files at several depths and a FIFO, so the removal has to cope with more
    // than regular files.
    std::system(("cd '" + root_ + "' && mkdir -p t/a/b t/c && touch t/f t/a/g t/a/b/h && mkfifo t/c/fifo").c_str());
    auto dir = Top("t");
    EXPECT_TRUE(RemoveDirectoryRecursive(dir.get(), keepTop).IsEmpty());
    EXPECT_EQ(IsDir(Path("t")), keepTop);
    EXPECT_FALSE(Exists(Path("t/a")));
    EXPECT_FALSE(Exists(Path("t/f")));
    // The object stays usable.
    EXPECT_EQ(CreateDirectoryRecursive(dir.get()).GetCode(), 0u);
    EXPECT_TRUE(IsDir(Path("t")));
    std::system(("rm -rf '" + Path("t") + "'").c_str());
  }
}

TEST_P(RemovalTest, RemovesLinksNotTheirTargets) {
  std::system(("cd '" + root_ +
               "' && mkdir -p outside/keep t/sub && touch outside/keep/file && "
               "ln -s ../outside t/dirlink && ln -s ../../outside/keep/file t/sub/filelink")
                  .c_str());
  auto dir = Top("t");
  // Following "dirlink" would empty the directory outside. The links go away and the file they
  // lead to has to stay.
  EXPECT_TRUE(RemoveDirectoryRecursive(dir.get(), false).IsEmpty());
  EXPECT_FALSE(Exists(Path("t")));
  EXPECT_TRUE(Exists(Path("outside/keep/file")));
}

TEST_P(RemovalTest, GoesOnAfterFailureAndReturnsFirst) {
  std::system(("cd '" + root_ + "' && mkdir -p t/a t/b && touch t/a/stuck t/a/x t/b/y t/z").c_str());
  if (!SetImmutable(Path("t/a/stuck"), true)) GTEST_SKIP() << "the file system cannot make a file immutable";
  auto dir = Top("t");
  Common::Error error = RemoveDirectoryRecursive(dir.get(), false);
  // Cleared before the checks, so that the cleanup can delete the file whatever they find.
  SetImmutable(Path("t/a/stuck"), false);
  EXPECT_NE(error.GetCode(), 0u);
  // t/a and t cannot be removed either, since they are not empty, but the error returned is the
  // first one and names the file that caused it.
  EXPECT_STREQ(error.GetAnsi("path"), Path("t/a/stuck").c_str());
  EXPECT_TRUE(Exists(Path("t/a/stuck")));
  EXPECT_FALSE(Exists(Path("t/a/x")));
  EXPECT_FALSE(Exists(Path("t/b")));
  EXPECT_FALSE(Exists(Path("t/z")));
}

// Hands out at most `chunk` bytes per read of a fixed text.
class ChunkedSource : public i_file {
 public:
  ChunkedSource(std::string text, std::uint64_t chunk) : m_text(std::move(text)), m_chunk(chunk) {}
  void Read(void* buffer, std::uint64_t size, std::uint64_t& count) override {
    ++reads;
    // Gives the least of the size asked for, the chunk and what is left, so at the end the count
    // is 0 with no error.
    count = std::min({size, m_chunk, std::uint64_t(m_text.size() - m_at)});
    std::memcpy(buffer, m_text.data() + m_at, count);
    m_at += count;
  }
  // Counts the final read of 0 bytes as well.
  int reads = 0;

 private:
  std::string m_text;
  std::uint64_t m_chunk;
  std::size_t m_at = 0;
};

TEST_F(DirectoryUtilsTest, SimpleCopyFile) {
  std::string text;
  for (int i = 0; i < 10000; ++i) text += char('a' + i % 26);
  const struct {
    std::uint64_t chunk, buffer;
    // A copy ends at a read of 0 bytes and not at a short one. For 10000 bytes through a 4096-byte
    // buffer the reads give 4096, 4096, 1808 and 0; with chunks of 1000 there are ten and the
    // empty one.
    int reads;
  } cases[] = {
      {100000, 4096, 4},  // three full reads and the one of 0 bytes
      {1000, 4096, 11},   // short reads are not the end
      {1, 3, 10001},
  };
  for (const auto& c : cases) {
    ChunkedSource source(text, c.chunk);
    std::unique_ptr<Common::MemoryFile> target(CreateMemoryFile());
    std::uint64_t copied = 1;
    EXPECT_TRUE(SimpleCopyFile(&source, target.get(), copied, c.buffer).IsEmpty());
    EXPECT_EQ(copied, 10000u);
    EXPECT_EQ(source.reads, c.reads);
    ASSERT_EQ(target->Size(), 10000u);
    EXPECT_EQ(std::string(static_cast<const char*>(target->GetData()), 10000), text);
  }
  ChunkedSource source(text, 10);
  std::unique_ptr<Common::MemoryFile> target(CreateMemoryFile());
  std::uint64_t copied = 1;
  EXPECT_EQ(SimpleCopyFile(&source, target.get(), copied, 0).GetCode(), 0x40001u) << "zero buffer refused";
  // Refused before anything was copied, so the count is set to 0 and does not keep the 1.
  EXPECT_EQ(copied, 0u);
  // A missing source is reported as a failed read argument, 0x40001, and a missing target with the
  // code of the writing side, 0x40003.
  EXPECT_EQ(SimpleCopyFile(nullptr, target.get(), 16).GetCode(), 0x40001u);
  EXPECT_EQ(SimpleCopyFile(&source, nullptr, 16).GetCode(), 0x40003u);

  // A failing target: the error is taken out of it and returned.
  target->Truncate(Common::kMemoryFileLimit + 1);
  ChunkedSource again(text, 10);
  EXPECT_EQ(SimpleCopyFile(&again, target.get(), copied, 4).GetCode(), 0x40003u);
  EXPECT_FALSE(target->HoldsFailure());
}

TEST_F(DirectoryUtilsTest, FileRequests) {
  WriteFile("file", "x");
  auto dir = Dir(".");
  std::uint32_t flags = 99, value = 99;
  EXPECT_TRUE(GetUnixFileFlags(dir.get(), U("file").c_str(), flags).IsEmpty());
  EXPECT_EQ(GetUnixFileFlags(dir.get(), U("absent").c_str(), flags).GetCode(), 0x40011u);
  // The output was 99 or the earlier result; a failed request sets it to 0 instead of leaving an
  // old value behind.
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(SetFileValueByName(dir.get(), U("file").c_str(), 1).GetCode(), 0x4000eu);
  EXPECT_EQ(GetFileValueByName(dir.get(), U("file").c_str(), value).GetCode(), 0x4000eu);
  EXPECT_EQ(value, 0u);
  std::unique_ptr<Common::MemoryFile> memory(CreateMemoryFile());
  // A file in memory does not know the request either and gives the same code as the directory.
  EXPECT_EQ(SetFileValue(memory.get(), 1).GetCode(), 0x4000eu);
  EXPECT_FALSE(dir->HoldsFailure());
  EXPECT_FALSE(memory->HoldsFailure());
}

}  // namespace

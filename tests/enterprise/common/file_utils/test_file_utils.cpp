// Whole-file input and output, path tests and directory walks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "enterprise/common/file_utils/file_io.h"
#include "enterprise/common/file_utils/os_path.h"
#include "tests/core/common/syscall_filter.h"
#include "tests/core/common/temp_dir.h"
#include "tests/e2e/e2e_support.h"
#include "tests/enterprise/common/security/security_test_support.h"

using namespace FileUtils;

namespace {

// Folds the outcome of `step` into one string, so success ("none") and each error code compare
// alike. Only Common::Error is caught; any other exception reaches the test. `out` is written only
// on a throw, so an Error reused across calls keeps its old value after a success.
std::string CodeOf(const std::function<void()>& step, Common::Error* out = nullptr) {
  try {
    step();
  } catch (const Common::Error& error) {
    if (out) *out = error;
    return ErrorCodeText(error);
  }
  return "none";
}

// Walks a private copy of the error from the outermost level inward, so the code may sit at any
// depth; the empty error that ends each chain stops the loop.
bool ChainHas(Common::Error error, std::uint32_t code) {
  for (; !error.IsEmpty(); error = error.GetReason())
    if (error.GetCode() == code) return true;
  return false;
}

// Uses lstat, so a link is described itself and not its target. If the call fails the struct stays
// zeroed, and a mode comparison such as 0 against 0600 fails the test.
struct stat Stat(const std::string& path) {
  struct stat st = {};
  lstat(path.c_str(), &st);
  return st;
}

// Returns bytes: a line with 8000000 kB gives 8192000000, above the 6 GiB (6442450944) its caller
// asks for. If the file or the line can't be read the result is 0, which makes that caller skip.
std::uint64_t AvailableMemory() {
  std::ifstream in("/proc/meminfo");
  std::string line;
  unsigned long long kb = 0;
  while (std::getline(in, line))
    if (std::sscanf(line.c_str(), "MemAvailable: %llu kB", &kb) == 1) return kb * 1024;
  return 0;
}

}  // namespace

TEST(FileUtils, ReadAndWriteEdgeCases) {
  TempDir dir("file_utils");
  const std::string empty = dir.Write("empty", "");
  const Core::SizedBuffer none = ReadBinaryFile(U(empty));
  EXPECT_EQ(none.size, 0u);
  // An empty file yields a null pointer with size 0, so users of the buffer must go by the size
  // before touching the data.
  EXPECT_EQ(none.data.get(), nullptr);
  // The explicit length 7 keeps the NUL and what follows it; built from the literal alone, the
  // string would end after "abc".
  const std::string bytes("abc\0def", 7);
  EXPECT_EQ(Bytes(ReadBinaryFile(U(dir.Write("content", bytes)))), bytes);

  Common::Error error;
  EXPECT_EQ(CodeOf([&] { ReadBinaryFile(U(dir.Path("missing"))); }, &error), "0x25E000B");
  EXPECT_TRUE(ChainHas(error, 0x40011));
  EXPECT_EQ(Narrow(error.GetWide("path")), dir.Path("missing"));
  EXPECT_STREQ(error.GetFieldNames(), "path,$module");
  EXPECT_EQ(Narrow(error.GetText()), "Cannot open file.");

  // New files are 0600; writing nothing leaves an empty file.
  const std::string fresh = dir.Path("fresh");
  WriteBinaryFile(U(fresh), "", 0);
  EXPECT_EQ(ReadBytes(fresh), "");
  // The mask drops the file type bits but keeps set-id and sticky bits, so an unexpected one of
  // those fails the test too.
  EXPECT_EQ(Stat(fresh).st_mode & 07777, 0600u);
  WriteBinaryFile(U(fresh), Buffer("new content"));
  EXPECT_EQ(ReadBytes(fresh), "new content");

  // A rewrite keeps mode and owner.
  const std::string kept = dir.Write("kept", "old");
  // 0640 differs from the 0600 of a new file, so a rewrite that replaced the file without carrying
  // its mode over would show.
  chmod(kept.c_str(), 0640);
  // Giving a file to another user needs root; other users still get the mode check below.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(kept.c_str(), 12345, 23456), 0);
  }
  WriteBinaryFile(U(kept), Buffer("rewritten"));
  EXPECT_EQ(ReadBytes(kept), "rewritten");
  EXPECT_EQ(Stat(kept).st_mode & 07777, 0640u);
  if (geteuid() == 0) {
    EXPECT_EQ(Stat(kept).st_uid, 12345u);
    EXPECT_EQ(Stat(kept).st_gid, 23456u);
  }

  // A link at the name is refused and its target stays.
  const std::string target = dir.Write("target", "target bytes");
  const std::string link = dir.Path("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(CodeOf([&] { WriteBinaryFile(U(link), Buffer("evil")); }, &error), "0x25E000A");
  EXPECT_EQ(Narrow(error.GetText()), "Cannot create file.");
  // The refusal alone doesn't prove the target untouched: a write could pass through the link
  // before failing.
  EXPECT_EQ(ReadBytes(target), "target bytes");
  // A missing parent and a directory at the name are reported with the same code as the link.
  EXPECT_EQ(CodeOf([&] { WriteBinaryFile(U(dir.Path("no/such")), Buffer("x")); }), "0x25E000A");
  EXPECT_EQ(CodeOf([&] { WriteBinaryFile(U(dir.path()), Buffer("x")); }), "0x25E000A");
}

TEST(FileUtils, LargestReadableFile) {
  // The read needs the whole file in memory; a small machine skips it.
  if (AvailableMemory() < (6ull << 30)) GTEST_SKIP() << "needs 6 GiB of free memory";
  TempDir dir("file_utils_large");
  const std::string path = dir.Path("sparse");
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // The size is 2147483647, the largest signed 32-bit value. Extending by ftruncate leaves a hole,
  // so the file takes up almost no disk space.
  ASSERT_EQ(ftruncate(fd, 0x7FFFFFFF), 0);
  // The marker fills the last three bytes without growing the file; finding it later shows that
  // the read got to the very end.
  ASSERT_EQ(pwrite(fd, "end", 3, 0x7FFFFFFF - 3), 3);
  close(fd);
  {
    // The enclosing block frees this buffer of nearly 2 GiB before the next read is tried.
    const Core::SizedBuffer whole = ReadBinaryFile(U(path));
    ASSERT_EQ(whole.size, 0x7FFFFFFFu);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(whole.data.get()) + 0x7FFFFFFF - 3, 3), "end");
  }
  // One byte more, 2147483648, must be refused with an error of its own.
  ASSERT_EQ(truncate(path.c_str(), 0x80000000), 0);
  EXPECT_EQ(CodeOf([&] { ReadBinaryFile(U(path)); }), "0x25E0011");
}

// A child rewrites the file without pause, alternating two contents, and is killed at a random
// moment. Whatever the moment, the file must hold one content whole. Each trial starts from what
// the previous one left, which may be either.
TEST(FileUtils, KilledWriteLeavesOldOrNewContent) {
  TempDir dir("file_utils_kill");
  const std::string path = dir.Path("state");
  const std::string a(4 << 20, 'A'), b(4 << 20, 'B');
  WriteBinaryFile(U(path), Buffer(a));
  // The fixed seed repeats the same delays on every run, though where in a write the kill lands
  // still depends on scheduling.
  std::mt19937 random(7);
  for (int trial = 0; trial < 30; ++trial) {
    const pid_t pid = fork();
    if (pid == 0) {
      // The child never leaves this loop, so it can't run on into the parent's checks. SIGKILL
      // can't be caught, so no clean-up code runs at its end.
      for (;;) {
        WriteBinaryFile(U(path), Buffer(b));
        WriteBinaryFile(U(path), Buffer(a));
      }
    }
    usleep(std::uniform_int_distribution<int>(0, 30000)(random));
    kill(pid, SIGKILL);
    // Reaping the child first makes sure that it is gone and no write is still under way when the
    // file is read.
    waitpid(pid, nullptr, 0);
    const std::string now = ReadBytes(path);
    // Truncated or mixed content equals neither string; the printed size tells the two apart.
    ASSERT_TRUE(now == a || now == b) << "trial " << trial << ": " << now.size() << " bytes";
  }
}

// A slash is added only where the directory doesn't end in one. An empty directory therefore gives
// the absolute "/b", not the relative "b".
TEST(FileUtils, JoinFileName) {
  EXPECT_EQ(Narrow(JoinFileName(U("/a"), U("b"))), "/a/b");
  EXPECT_EQ(Narrow(JoinFileName(U("/a/"), U("b"))), "/a/b");
  EXPECT_EQ(Narrow(JoinFileName(U(""), U("b"))), "/b");
}

TEST(FileUtils, ExistenceTestsAndStat) {
  TempDir dir("file_utils_exist");
  const std::string file = dir.Write("file", "x");
  const std::string dangling = dir.Path("dangling");
  ASSERT_EQ(symlink("/nonexistent/target", dangling.c_str()), 0);
  struct Row {
    std::string path;
    const char* directoryExist;  // "true", "false" or an error code
    const char* fileExist;
  };
  // Both functions answer true for anything that exists at the name, whatever its kind, and a
  // dangling link counts as existing. A missing parent is a plain false, but a path below a
  // regular file raises, with a different code for each function.
  const Row rows[] = {
      {file, "true", "true"},
      {dir.path(), "true", "true"},
      {dir.Path("missing"), "false", "false"},
      {dir.Path("missing/below"), "false", "false"},
      {dangling, "true", "true"},
      {file + "/x", "0x25E0003", "0x25E0002"},
  };
  // Brings a bool and a thrown error into the form of the table: for `file + "/x"` the test
  // throws, `result` stays empty and the code is returned instead.
  auto answer = [](const std::function<bool()>& test) {
    std::string result;
    const std::string code = CodeOf([&] { result = test() ? "true" : "false"; });
    return code == "none" ? result : code;
  };
  for (const Row& row : rows) {
    EXPECT_EQ(answer([&] { return DirectoryExist(U(row.path)); }), row.directoryExist) << row.path;
    EXPECT_EQ(answer([&] { return FileExist(U(row.path)); }), row.fileExist) << row.path;
  }
  // The link's target doesn't exist, so these values describe the link itself. The directory keeps
  // its trailing slash, so directory plus name gives the full path.
  const FileStat stat = StatFile(U(dangling));
  EXPECT_EQ(Narrow(stat.name), "dangling");
  EXPECT_EQ(Narrow(stat.directory), dir.path() + "/");
  EXPECT_EQ(Narrow(stat.fullPath), dangling);
  // Where FileExist answers false for a missing name, StatFile raises.
  EXPECT_EQ(CodeOf([&] { StatFile(U(dir.Path("missing"))); }), "0x25E0002");
}

TEST(FileUtils, EnumerateFollowsLinksFromTheirOwnDirectory) {
  TempDir dir("file_utils_walk");
  const std::string top = dir.path();
  dir.Write("target.txt", "t");
  mkdir(dir.Path("sub").c_str(), 0700);
  dir.Write("sub/inner.txt", "i");
  // A FIFO is neither a regular file nor a directory, and no expected entry below names it.
  mkfifo(dir.Path("pipe").c_str(), 0600);
  // Relative links: one to a file beside it, one whose target exists only in
  // the current directory (a decoy), one one level down, one to a directory.
  const std::string decoy = "file_utils_decoy_" + std::to_string(getpid()) + ".txt";
  // Written by relative name into the current directory. Seen from the test directory, decoy_link
  // dangles; a walk that resolved it against the current directory would report the decoy. The
  // process id keeps parallel runs apart.
  WriteBytes(decoy, "decoy");
  ASSERT_EQ(symlink("target.txt", dir.Path("link").c_str()), 0);
  ASSERT_EQ(symlink(decoy.c_str(), dir.Path("decoy_link").c_str()), 0);
  ASSERT_EQ(symlink("../target.txt", dir.Path("sub/deep_link").c_str()), 0);
  ASSERT_EQ(symlink("sub", dir.Path("dir_link").c_str()), 0);
  EXPECT_EQ(InChild([top] {
              std::vector<std::string> seen;
              const bool stopped = EnumerateFilesInDirectory(
                  U(top),
                  [&](const Common::UString& name, const Common::UString& path) {
                    seen.push_back(Narrow(name) + "=" + Narrow(path));
                    return false;
                  },
                  true, true);
              // Directory order is unspecified, so the entries are sorted before comparing.
              std::sort(seen.begin(), seen.end());
              // A followed link is reported with its target's name and path, so target.txt appears
              // twice and no link name appears. inner.txt comes once although dir_link leads to
              // its directory as well.
              const std::vector<std::string> expected = {"inner.txt=" + top + "/sub/inner.txt",
                                                         "target.txt=" + top + "/target.txt",
                                                         "target.txt=" + top + "/target.txt"};
              if (stopped) return std::string("stopped");
              if (seen != expected) {
                std::string all;
                for (const auto& s : seen) all += s + "\n";
                return all;
              }
              return std::string();
            }),
            "");
  unlink(decoy.c_str());
  // Without the flags: the top directory's regular file only.
  int calls = 0;
  EXPECT_FALSE(EnumerateFilesInDirectory(
      U(top), [&](const Common::UString&, const Common::UString&) { return ++calls, false; }, false, false));
  EXPECT_EQ(calls, 1);
  // A callback that answers true stops the walk at once.
  calls = 0;
  EXPECT_TRUE(EnumerateFilesInDirectory(
      U(top), [&](const Common::UString&, const Common::UString&) { return ++calls, true; }, true, true));
  EXPECT_EQ(calls, 1);
  // The callback's error arrives wrapped, one level per directory.
  Common::Error error;
  EXPECT_EQ(CodeOf(
                [&] {
                  // inner.txt lies one directory down, so the chain reads 0x25E0005 for the top,
                  // 0x25E0005 for sub, then the callback's 0x1234.
                  EnumerateFilesInDirectory(
                      U(top),
                      [](const Common::UString& name, const Common::UString&) -> bool {
                        if (Narrow(name) == "inner.txt") throw Common::Error(0x1234, "callback", DORNICK_ERROR_HERE);
                        return false;
                      },
                      true, false);
                },
                &error),
            "0x25E0005");
  EXPECT_EQ(error.GetReason().GetCode(), 0x25E0005u);
  EXPECT_EQ(error.GetReason().GetReason().GetCode(), 0x1234u);
  // The walk fails before it has an entry to report, so the null callback isn't called. Calling it
  // would throw std::bad_function_call, which CodeOf doesn't catch.
  EXPECT_EQ(CodeOf([&] { EnumerateFilesInDirectory(U(dir.Path("missing")), nullptr, false, false); }), "0x25E0005");
}

TEST(FileUtils, ListingFailureInTheMiddleOfAWalkIsRaised) {
  // Enough entries that the listing needs several reads of the directory.
  TempDir dir("file_utils_listing");
  // A directory record with such a name takes 64 to 72 bytes, so the whole listing comes to more
  // than 200000 bytes.
  for (int i = 0; i < 3000; ++i) dir.Write("entry_with_a_long_name_to_fill_the_buffer_" + std::to_string(i), "");
  const std::string top = dir.path();
  EXPECT_EQ(InChild([top] {
              // Set from inside the first callback, when the first part of the listing has already
              // been read. Denying the call earlier would fail the opening read and not one in the
              // middle.
              bool denied = false;
              std::string code;
              Common::Error error;
              code = CodeOf(
                  [&] {
                    EnumerateFilesInDirectory(
                        U(top),
                        [&](const Common::UString&, const Common::UString&) {
                          // The next read of the listing fails.
                          if (!denied) denied = DenySyscalls({{__NR_getdents64, EIO}});
                          return false;
                        },
                        false, false);
                  },
                  &error);
              // Tells a filter that couldn't be installed from a walk that gave the wrong answer.
              if (!denied) return std::string("no filter");
              if (code != "0x25E0005") return "walk gave " + code;
              // The file layer's error of the failed read, with the system's.
              const Common::Error system = error.GetReason().GetReason();
              return system.GetCode() == Common::kErrnoErrorCode && system.GetNumber("code") == EIO
                         ? std::string()
                         : "reason " + ErrorCodeText(error.GetReason()) + " " + ErrorCodeText(system);
            }),
            "");
}

TEST(WholeFileOnAFullDisk, WriteFailsAndTheOldFileStays) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  const std::string probe = E2e::ShellQuote(FILE_UTILS_PROBE);
  E2e::ThrowawayOptions options;
  options.size = "8m";
  // The steps are chained with &&, so the status is 0 only if every one succeeds. dd is meant to
  // run out of space, and `true` hides its failure. The second probe run has to report its error
  // and still exit with 0, or cmp and ls wouldn't run.
  E2e::RunResult r = E2e::ShellInThrowawayRoot(
      "mkdir -p /var/store && " + probe + " /var/store/file 1000 a && cp /var/store/file /tmp/before && " +
          "{ dd if=/dev/zero of=/tmp/fill bs=64k 2>/dev/null; true; } && " + probe +
          " /var/store/file 200000 b && cmp /var/store/file /tmp/before && LC_ALL=C ls -a /var/store",
      options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The write error with the file layer's "disk full" as its reason; no
  // temporary file is left.
  EXPECT_EQ(r.out.rfind("ok\n25e0013 40004 ", 0), 0u) << r.out;
  EXPECT_EQ(r.out.substr(r.out.find(".\n")), ".\n..\nfile\n") << r.out;
}

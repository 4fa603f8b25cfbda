// "RSTR": foreign streams with sparse blocks, the checks of sizes read from
// the stream, and restores that fail or are cancelled leaving what was at
// the name as it was; refused attributes and owners through denied calls.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <set>

#include "tests/core/common/syscall_filter.h"
#include "tests/core/file/backup_peers.h"
#include "tests/core/file/posix_fixture.h"

namespace {

// Describes a link itself and not its target. On failure the test is marked as failed and the
// zeroed structure is returned.
struct stat Lstat(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// A set makes comparisons independent of the order in which the directory lists its names.
std::set<std::string> Entries(const std::string& path) {
  std::set<std::string> names;
  DIR* d = opendir(path.c_str());
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
  closedir(d);
  return names;
}

// Runs body in a forked child with the given calls denied; the child's exit
// code is body's result (0 for success).
int InDeniedChild(const std::vector<SyscallDenial>& denials, const std::function<int()>& body) {
  // The denial stays in the child, so the parent can inspect the results with unrestricted calls.
  // Failed expectations in the child do not reach the parent either, which is why a body reports
  // through its result.
  const pid_t pid = fork();
  if (pid == 0) {
    if (!DenySyscalls(denials)) _exit(90);
    // Leaves without running the exit handlers or flushing the buffers inherited from the parent.
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives 100 plus its number, for example 111 for signal 11, which
  // keeps it apart from the small results of the bodies and from 90 for a denial that could not be
  // set up.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// PlantVictim records the state of an earlier file and ExpectVictimIntact compares with it after
// the restore, so the first must run before the second.
class RestoreTest : public PosixFixture {
 protected:
  void SetUp() override {
    PosixFixture::SetUp();
    // Fixes the creation modes the tests compare with: 0666 becomes 0644 and 0777 becomes 0755,
    // whatever mask the test run was started with.
    umask(022);
  }
  // An earlier file at the name: its bytes, mode and owner must survive a
  // restore that fails.
  void PlantVictim() {
    WriteFile("victim", "original");
    ASSERT_EQ(chmod(Path("victim").c_str(), 0640), 0);
    // Giving a file to another user takes root. Without it the file keeps the owner it was created
    // with.
    if (geteuid() == 0) {
      ASSERT_EQ(lchown(Path("victim").c_str(), 1234, 4321), 0);
    }
    // Taken after the mode and owner changes, so that it holds the final state.
    victim_ = Lstat(Path("victim"));
  }
  // Expects the victim to be the sole entry in the root, so a test must remove its other files
  // before calling this. The equal inode number shows that the file was not swapped for a copy
  // with the same contents.
  void ExpectVictimIntact() {
    EXPECT_EQ(ReadFile("victim"), "original");
    const struct stat st = Lstat(Path("victim"));
    EXPECT_EQ(st.st_mode, victim_.st_mode);
    EXPECT_EQ(st.st_uid, victim_.st_uid);
    EXPECT_EQ(st.st_gid, victim_.st_gid);
    EXPECT_EQ(st.st_ino, victim_.st_ino);
    EXPECT_EQ(Entries(root_), std::set<std::string>{"victim"});  // no temporary left behind
  }
  std::string Contents(const std::string& name) { return ReadFile(name); }

  struct stat victim_ = {};
};

TEST_F(RestoreTest, ForeignStreamsWithSparseBlocks) {
  const std::string hundred(100, 'a');
  const std::string ten(10, 'b');
  // A block of kind 9 starts with an 8-byte offset, followed by the bytes that belong there.
  const std::string sparse4096 = WinntStream(9, "", Bytes().U64(4096).Raw(ten));
  // The gap between the 100 bytes and offset 4096 reads as 3996 zeros, and the ten bytes end at
  // 4106. The empty block at 8192 only extends the file, by 8192 - 4106 zeros.
  const struct {
    const char* what;
    std::string stream;
    // Two cases aim at sums that wrap in 64 bits: offset 2^64 - 3 plus 10 gives 7, and size 2^64 -
    // 2 plus name size 8 gives 6. Both look small unless the check allows for the wrap.
    uint32_t code;
    std::string expected;
  } cases[] = {
      {"data, then a sparse block", WinntStream(1, "", hundred) + sparse4096, 0,
       hundred + std::string(3996, '\0') + ten},
      {"a final empty block", WinntStream(1, "", hundred) + sparse4096 + WinntStream(9, "", Bytes().U64(8192)), 0,
       hundred + std::string(3996, '\0') + ten + std::string(8192 - 4106, '\0')},
      {"a named stream is skipped", WinntStream(1, "", "12345") + WinntStream(1, ":alt", "zzz"), 0, "12345"},
      {"an unknown stream is skipped", WinntStream(4, "", "meta") + WinntStream(1, "", "xy"), 0, "xy"},
      {"data below the end", WinntStream(1, "", hundred) + WinntStream(1, "", "again"), 0x4000d, ""},
      {"a sparse block under 8 bytes", WinntStream(9, "", "1234567"), 0x4000d, ""},
      {"offset plus size wraps", WinntStream(9, "", Bytes().U64(~uint64_t(0) - 2).Raw(ten)), 0x4000d, ""},
      {"name size plus size wraps", Bytes().U32(4).U32(0).U64(~uint64_t(0) - 1).U32(8).Raw("12345678").str(), 0x4000d,
       ""},
      {"a short header", WinntStream(1, "", "ok") + "short", 0x40002, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Common::Error e = Restore(*dir_, "f", {{BACKUP_CHUNK_WINDOWS_STREAM, c.stream}});
    EXPECT_EQ(e.GetCode(), c.code);
    if (c.code == 0) {
      EXPECT_EQ(Contents("f"), c.expected);
      // Clears the root for the next case, since the failing ones expect it to be empty.
      EXPECT_EQ(unlink(Path("f").c_str()), 0);
    } else {
      EXPECT_EQ(Narrow(e.GetWide("name")), "f");  // the error names the item
      EXPECT_TRUE(Entries(root_).empty());        // nothing left behind
    }
  }
}

TEST_F(RestoreTest, BadSizesFailAndKeepTheEarlierFile) {
  // Planted once for all cases, because each must leave it as it was.
  PlantVictim();
  const Chunk file = PosixRecord(FILE_TYPE_REGULAR, S_IFREG | 0600);
  const Chunk data = DataChunk("replacement");
  auto xattrs = [](const std::string& records) { return Chunk{BACKUP_CHUNK_XATTRS, records}; };
  const std::string nameLength0 = Bytes().U16(0).U64(1).Raw("v");
  // The system allows names of 255 bytes, 256 with the closing NUL, so 257 is one too many. The
  // record does carry all 257 bytes, so it can fail on the length and not on missing data.
  const std::string nameLength257 = Bytes().U16(257).U64(0).Raw(std::string(257, 'n'));
  // One byte above the system's limit of 65536 for a value. The name length of 7 counts the 6
  // letters of "user.x" and the NUL.
  const std::string value65537 = Bytes().U16(7).U64(65537).Raw("user.x").U8(0).Raw(std::string(65537, 'v'));
  const struct {
    const char* what;
    std::vector<Chunk> chunks;
    // 0x4000d stands for a size that breaks the rules and 0x40002 for data that ends too early. A
    // record has 20 fixed bytes, so 19 is refused, while one that announces 40 and brings 20 + 5
    // just runs out.
    uint32_t code;
  } cases[] = {
      {"attribute name length 0", {file, data, xattrs(nameLength0)}, 0x4000d},
      {"attribute name length 257", {file, data, xattrs(nameLength257)}, 0x4000d},
      {"attribute value length 65537", {file, data, xattrs(value65537)}, 0x4000d},
      {"attribute record cut short", {file, data, xattrs(XattrRecord("user.x", "v").substr(0, 5))}, 0x40002},
      {"record size 0", {PosixRecord(0, S_IFREG | 0600, 0, 0, 0), data}, 0x4000d},
      {"record size 19", {PosixRecord(0, S_IFREG | 0600, 0, 0, 19), data}, 0x4000d},
      {"record size above 24 + 2 x 65535",
       {PosixRecord(0, S_IFREG | 0600, 0, 0, 24 + 2 * 65535 + 1, std::string(24 + 2 * 65535 + 1 - 20, '\0'))},
       0x4000d},
      {"record longer than its chunk", {PosixRecord(0, S_IFREG | 0600, 0, 0, 40, "short")}, 0x40002},
      {"device record of 20 bytes", {PosixRecord(FILE_TYPE_CHAR_DEVICE, S_IFCHR | 0600)}, 0x4000d},
      {"link shorter than its length",
       {PosixRecord(FILE_TYPE_SYMLINK, S_IFLNK | 0777, 0, 0, 24, Bytes().U16(5).U16(0))},
       0x4000d},
      {"link without its NUL",
       {PosixRecord(FILE_TYPE_SYMLINK, S_IFLNK | 0777, 0, 0, 26, Bytes().U16(1).Wide("ab"))},
       0x4000d},
      {"another kind after the file", {file, PosixRecord(FILE_TYPE_DIRECTORY, S_IFDIR | 0700)}, 0x4000d},
      {"a FIFO onto an existing name", {PosixRecord(FILE_TYPE_FIFO, S_IFIFO | 0600)}, 0x40013},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Common::Error e = Restore(*dir_, "victim", c.chunks);
    EXPECT_EQ(e.GetCode(), c.code);
    ExpectVictimIntact();
  }
}

TEST_F(RestoreTest, CancelBeforeAnyDataKeepsTheEarlierFile) {
  PlantVictim();
  // Before the first chunk, before the data chunk, and inside it before its
  // first write.
  for (int cancelAt : {1, 2, 4}) {
    SCOPED_TRACE(cancelAt);
    ScriptedProgress progress(cancelAt);
    const Common::Error e =
        Restore(*dir_, "victim", {PosixRecord(0, S_IFREG | 0644), DataChunk("replacement")}, &progress);
    // Whichever step is cancelled, the file at the name keeps its inode and no second entry
    // remains, so what the restore had begun must be gone too.
    EXPECT_EQ(e.GetCode(), 0x4000fu);
    ExpectVictimIntact();
  }
}

TEST_F(RestoreTest, SuccessReplacesTheFileAndALinkAtTheName) {
  WriteFile("outside", "target");
  // Differs from the recorded mode 0604, so a change of mode that went through the link would be
  // noticed.
  ASSERT_EQ(chmod(Path("outside").c_str(), 0600), 0);
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("victim").c_str()), 0);
  // Records the user's own ids, so that setting the owner needs no privilege.
  const Common::Error e = Restore(*dir_, "victim",
                                  {PosixRecord(0, S_IFREG | 0604, int32_t(getuid()), int32_t(getgid())),
                                   DataChunk("restored"),
                                   {BACKUP_CHUNK_TIMES, Bytes().U64(1500000000000).U64(0)}});
  ASSERT_TRUE(e.IsEmpty()) << Narrow(e.GetText().c_str());
  const struct stat st = Lstat(Path("victim"));
  // The type bits count here: a regular file at the name means the link is gone and was not
  // written through.
  EXPECT_EQ(st.st_mode, S_IFREG | 0604);
  // The chunk holds milliseconds, so 1500000000000 becomes 1500000000 s.
  EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(ReadFile("victim"), "restored");
  EXPECT_EQ(ReadFile("outside"), "target");
  EXPECT_EQ(Lstat(Path("outside")).st_mode, S_IFREG | 0600);
  EXPECT_EQ(Entries(root_), (std::set<std::string>{"outside", "victim"}));
}

TEST_F(RestoreTest, NewItemsWithoutARecordGetTheCreationModes) {
  const struct {
    const char* name;
    std::vector<Chunk> chunks;
    // With the mask 022 a file gets 0666 less 022 = 0644 and a directory 0777 less 022 = 0755. An
    // empty list of chunks still creates a file.
    mode_t mode;
  } cases[] = {
      {"data only", {DataChunk("x")}, S_IFREG | 0644},
      {"nothing at all", {}, S_IFREG | 0644},
      {"directory by its attribute",
       {{BACKUP_CHUNK_ATTRIBUTES, Bytes().U32(0x10)}, DataChunk("ignored")},
       S_IFDIR | 0755},
      {"recorded mode", {PosixRecord(FILE_TYPE_REGULAR, S_IFREG | 0751), DataChunk("x")}, S_IFREG | 0751},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new name for each case, so that none meets the item of an earlier one.
    const std::string name = "item" + std::to_string(n++);
    ASSERT_TRUE(Restore(*dir_, name, c.chunks).IsEmpty());
    EXPECT_EQ(Lstat(Path(name)).st_mode, c.mode);
  }
}

TEST_F(RestoreTest, AttributesBeforeTheItemExistsFail) {
  // Neither a record nor data comes first, so there is no item yet that could take the attribute.
  const Common::Error e = Restore(*dir_, "f", {{BACKUP_CHUNK_XATTRS, XattrRecord("user.x", "v")}});
  EXPECT_EQ(e.GetCode(), 0x40011u);
  EXPECT_TRUE(Entries(root_).empty());

  // An earlier file at the name is not the item: it gets no attribute and
  // is not replaced.
  PlantVictim();
  EXPECT_EQ(Restore(*dir_, "victim", {{BACKUP_CHUNK_XATTRS, XattrRecord("user.x", "v")}}).GetCode(), 0x40011u);
  ExpectVictimIntact();
  char value[4];
  // ExpectVictimIntact does not look at attributes, so this one is checked by itself.
  EXPECT_EQ(lgetxattr(Path("victim").c_str(), "user.x", value, sizeof value), -1);
}

// Changing a file's owner clears its capabilities, so they must outlast the
// owner step.
TEST_F(RestoreTest, FileCapabilitiesSurviveTheOwnerChange) {
  if (geteuid() != 0) GTEST_SKIP() << "file capabilities are set by root";
  // Version 2, effective, CAP_NET_RAW permitted.
  const std::string capability = Bytes().U32(0x02000001).U32(1u << 13).U32(0).U32(0).U32(0);
  // Tries the attribute on a separate file first, so that a file system without support skips the
  // test instead of failing it.
  WriteFile("probe", "");
  if (lsetxattr(Path("probe").c_str(), "security.capability", capability.data(), capability.size(), 0) != 0)
    GTEST_SKIP() << "the file system refuses file capabilities";
  const Common::Error e = Restore(*dir_, "f",
                                  {PosixRecord(FILE_TYPE_REGULAR, S_IFREG | 0755, 0, 0),
                                   DataChunk("x"),
                                   {BACKUP_CHUNK_XATTRS, XattrRecord("security.capability", capability)}});
  ASSERT_TRUE(e.IsEmpty()) << Narrow(e.GetText().c_str());
  char value[64] = {};
  const ssize_t n = lgetxattr(Path("f").c_str(), "security.capability", value, sizeof value);
  ASSERT_EQ(n, ssize_t(capability.size()));
  // Compares all 20 bytes, five 32-bit numbers, because an attribute that is present may still
  // have lost its contents.
  EXPECT_EQ(std::string(value, size_t(n)), capability);
  EXPECT_EQ(Lstat(Path("f")).st_mode, S_IFREG | 0755);
}

TEST_F(RestoreTest, FlagTwoLeavesTheTimesAlone) {
  const Chunk times{BACKUP_CHUNK_TIMES, Bytes().U64(1000).U64(0)};
  ASSERT_TRUE(Restore(*dir_, "f", {DataChunk("x"), times}, nullptr, RESTORE_FLAG_NO_TIMES).IsEmpty());
  // The recorded time is 1000 ms, or 1 s after the epoch, so a restore that applied it would fail
  // here, while the time of writing is far above 1000 s.
  EXPECT_GT(Lstat(Path("f")).st_mtim.tv_sec, 1000);
}

TEST_F(RestoreTest, RefusedAttributeSkipsOnlyTheSecurityLabel) {
  PlantVictim();
  const std::vector<SyscallDenial> refused = {{__NR_lsetxattr, EOPNOTSUPP}};
  const struct {
    const char* attribute;
    int expected;  // child's exit code
  } cases[] = {{"security.selinux", 0}, {"user.other", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attribute);
    // The security label may be dropped and the restore still succeeds; another attribute that is
    // refused makes the whole restore fail.
    const bool skipped = std::string(c.attribute) == "security.selinux";
    const int result = InDeniedChild(refused, [&] {
      const Common::Error e = Restore(*dir_, "victim",
                                      {PosixRecord(0, S_IFREG | 0600),
                                       DataChunk("replaced"),
                                       {BACKUP_CHUNK_XATTRS, XattrRecord(c.attribute, "label")}});
      if (skipped) return e.IsEmpty() ? 0 : 1;
      return e.GetCode() == FILE_ERROR_NOT_SUPPORTED ? 0 : 2;
    });
    EXPECT_EQ(result, c.expected);
    if (skipped) {
      EXPECT_EQ(ReadFile("victim"), "replaced");
      // The successful restore has replaced the victim, so the next case needs a new one with its
      // state recorded again.
      PlantVictim();
    } else {
      ExpectVictimIntact();
    }
  }
}

TEST_F(RestoreTest, RefusedOwnerKeepsTheModeWithoutSetIdBits) {
  // Denies the whole family of owner calls, so the result does not depend on which of them the
  // restore uses.
  const std::vector<SyscallDenial> refused = {
      {__NR_chown, EPERM}, {__NR_lchown, EPERM}, {__NR_fchown, EPERM}, {__NR_fchownat, EPERM}};
  const std::vector<Chunk> chunks = {PosixRecord(0, S_IFREG | 04755, 1234, 4321), DataChunk("replaced")};
  // No progress object: the restore goes on without the owner.
  EXPECT_EQ(InDeniedChild(refused, [&] { return Restore(*dir_, "f", chunks).IsEmpty() ? 0 : 1; }), 0);
  // 04755 becomes 0755. With the set-user-ID bit kept, the program would run with the rights of
  // whoever restored it and not of the recorded owner.
  EXPECT_EQ(Lstat(Path("f")).st_mode, S_IFREG | 0755);
  EXPECT_EQ(ReadFile("f"), "replaced");
  // The victim must be alone in the root for the check that follows.
  ASSERT_EQ(unlink(Path("f").c_str()), 0);

  // A progress object that answers 0 fails it, after seeing the item's path.
  PlantVictim();
  const int result = InDeniedChild(refused, [&] {
    // Lives in the child, where the restore fills it in. The parent would see none of that, so the
    // fields are checked here and the number returned tells which check failed.
    ScriptedProgress progress(0, /*answer=*/0);
    const Common::Error e = Restore(*dir_, "victim", chunks, &progress);
    if (e.GetCode() != FILE_ERROR_ACCESS_DENIED) return 1;
    if (progress.asked != 1 || progress.askedCode != 0x40023 || progress.askedReasonCode != FILE_ERROR_ACCESS_DENIED)
      return 2;
    return progress.askedPath == root_ + "/victim" ? 0 : 3;
  });
  EXPECT_EQ(result, 0);
  ExpectVictimIntact();

  // One that answers 2 keeps the item: the restore succeeds.
  const int kept = InDeniedChild(refused, [&] {
    ScriptedProgress progress(0, /*answer=*/2);
    const Common::Error e = Restore(*dir_, "victim", chunks, &progress);
    // Asked once and answered with 2, the restore goes on without the owner, and the set-user-ID
    // bit is dropped as in the case without a progress object.
    return e.IsEmpty() && progress.asked == 1 ? 0 : 1;
  });
  EXPECT_EQ(kept, 0);
  EXPECT_EQ(ReadFile("victim"), "replaced");
  EXPECT_EQ(Lstat(Path("victim")).st_mode, S_IFREG | 0755);
}

}  // namespace

// "BKUP": the chunks of each kind of item, byte for byte, the flags, a
// cancel during the data; and items backed up and restored elsewhere.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "tests/core/file/backup_peers.h"
#include "tests/core/file/posix_fixture.h"

namespace {

// Whole milliseconds, the rest cut off: 1500000000 s and 123000000 ns give 1500000000123.
int64_t Ms(const struct timespec& t) { return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000; }

// The Unix file flags as the kernel tells them; 0 when it cannot.
uint32_t FileFlags(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  int flags = 0;
  if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
  if (fd >= 0) close(fd);
  return uint32_t(flags);
}

// Describes a link itself, not its target. After a failure the test goes on with a zeroed struct.
struct stat Lstat(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

Chunk U32Chunk(uint8_t type, uint32_t v) { return {type, Bytes().U32(v)}; }
// The modification time in milliseconds, then a second 64-bit field that is expected to be zero.
Chunk Times(const struct stat& st) { return {BACKUP_CHUNK_TIMES, Bytes().U64(uint64_t(Ms(st.st_mtim))).U64(0)}; }
// The default size of 20 is for a record without extra bytes; a caller that passes extra must pass
// the larger size too.
Chunk Record(const struct stat& st, uint32_t kind, uint32_t size = 20, const std::string& extra = {}) {
  return PosixRecord(kind, st.st_mode, int32_t(st.st_uid), int32_t(st.st_gid), size, extra);
}
const Chunk kNoXattrs{BACKUP_CHUNK_XATTRS, ""};

class BackupTest : public PosixFixture {
 protected:
  // The flags depend on the file system that holds the scratch directory, so they are read at run
  // time. The chunk comes last and is expected only when the flags are not zero.
  std::vector<Chunk> WithFlags(std::vector<Chunk> chunks, const std::string& name) {
    if (const uint32_t flags = FileFlags(Path(name))) chunks.push_back(U32Chunk(BACKUP_CHUNK_UNIX_FLAGS, flags));
    return chunks;
  }
};

TEST_F(BackupTest, ChunksOfEachKindOfItem) {
  WriteFile("f", "hello");
  // Sets the mode exactly, because the mode given to open is cut by the umask.
  ASSERT_EQ(chmod(Path("f").c_str(), 0640), 0);
  ASSERT_EQ(symlink("target-text", Path("l").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("p").c_str(), 0620), 0);
  WriteFile("epoch", "");
  // A modification time of exactly zero: the expected list for this file has no times chunk,
  // though its empty data chunk stays.
  const struct timespec epoch[2] = {{0, 0}, {0, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("epoch").c_str(), epoch, 0), 0);
  const struct stat f = Lstat(Path("f")), l = Lstat(Path("l")), p = Lstat(Path("p")), z = Lstat(Path("epoch"));
  const struct stat self = Lstat(root_);
  // A length of 11, the text in 16-bit units, and a zero: 2 + 22 + 2 = 26 bytes. With the basic 20
  // that makes 46, the 24 + 2 * 11 in the table.
  const std::string linkExtra = Bytes().U16(11).Wide("target-text").U16(0);
  const struct {
    std::string name;
    uint32_t flags;
    std::vector<Chunk> expected;
  } cases[] = {
      {"f", 0, WithFlags({U32Chunk(1, 0), DataChunk("hello"), Times(f), Record(f, FILE_TYPE_REGULAR), kNoXattrs}, "f")},
      {"", 0, WithFlags({U32Chunk(1, 0x10), Record(self, FILE_TYPE_DIRECTORY), kNoXattrs}, "")},
      {"l", 0, {U32Chunk(1, 0), Times(l), Record(l, FILE_TYPE_SYMLINK, 24 + 2 * 11, linkExtra), kNoXattrs}},
      {"p", 0, {U32Chunk(1, 0), Times(p), Record(p, FILE_TYPE_FIFO), kNoXattrs}},
      {"epoch", 0, WithFlags({U32Chunk(1, 0), DataChunk(""), Record(z, FILE_TYPE_REGULAR), kNoXattrs}, "epoch")},
      {"f", BACKUP_FLAG_NO_DATA, WithFlags({U32Chunk(1, 0), Times(f), Record(f, FILE_TYPE_REGULAR), kNoXattrs}, "f")},
      {"f", BACKUP_FLAG_DATA_ONLY, WithFlags({DataChunk("hello"), kNoXattrs}, "f")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("item '" + c.name + "' flags " + std::to_string(c.flags));
    RecordingSink sink;
    EXPECT_TRUE(Backup(*dir_, c.name, &sink, nullptr, c.flags).IsEmpty());
    EXPECT_EQ(sink.chunks, c.expected);
  }
}

TEST_F(BackupTest, CancelDuringTheDataIsWrappedInTheBackupError) {
  // More than two blocks of 16384 bytes, so the cancel comes with data still unread.
  WriteFile("big", std::string(40000, 'x'));
  RecordingSink sink;
  ScriptedProgress progress(/*cancelAt=*/3);  // before the second block
  const Common::Error e = Backup(*dir_, "big", &sink, &progress);
  EXPECT_EQ(e.GetCode(), 0x40019u);
  EXPECT_EQ(Narrow(e.GetText().c_str()), "Error occurred while backing up.");
  // The directory, with its trailing slash, and the item's name are separate fields of the error.
  EXPECT_EQ(Narrow(e.GetWide("path")), root_ + "/");
  EXPECT_EQ(Narrow(e.GetWide("name")), "big");
  // The cancel is kept as the reason inside the general backup error.
  EXPECT_EQ(e.GetReason().GetCode(), 0x4000fu);
  EXPECT_EQ(Narrow(e.GetReason().GetText().c_str()), "Canceled.");
  ASSERT_EQ(sink.chunks.size(), 2u);  // attributes, then the first data block
  EXPECT_EQ(sink.chunks[1].payload.size(), 16384u);
  // Progress is the count of bytes done so far: 0 before the first block, 16384 after it.
  EXPECT_EQ(progress.reports, (std::vector<uint64_t>{0, 16384}));
}

TEST_F(BackupTest, MissingItemAndMissingSink) {
  RecordingSink sink;
  // A missing item gives its own code at the top level, while the null sink below is wrapped in
  // the backup error, with the cause as its reason.
  EXPECT_EQ(Backup(*dir_, "absent", &sink, nullptr).GetCode(), 0x40011u);
  WriteFile("f", "x");
  const Common::Error e = Backup(*dir_, "f", nullptr, nullptr);
  EXPECT_EQ(e.GetCode(), 0x40019u);
  EXPECT_EQ(e.GetReason().GetCode(), 0x40003u);
}

// Backed up here, restored into a second directory.
class RoundTrip : public BackupTest {
 protected:
  // The base runs first, because "out" is made inside its scratch directory.
  void SetUp() override {
    BackupTest::SetUp();
    ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);
    out_ = std::make_unique<posix_dir>(Path("out"));
  }
  void TearDown() override {
    // Released before the base removes the tree that contains it.
    out_.reset();
    BackupTest::TearDown();
  }
  // Restores under the same name, so the copy of "f" is found at "out/f".
  void RoundTripItem(const std::string& name) {
    RecordingSink sink;
    ASSERT_TRUE(Backup(*dir_, name, &sink, nullptr).IsEmpty());
    const Common::Error e = Restore(*out_, name, sink.chunks);
    ASSERT_TRUE(e.IsEmpty()) << Narrow(e.GetText().c_str()) << " / " << Narrow(e.GetReason().GetText().c_str());
  }
  std::unique_ptr<posix_dir> out_;
};

TEST_F(RoundTrip, FileWithDataTimesModeAndUserAttribute) {
  // 20004 bytes, more than one 16384-byte block, so the restore has to join data chunks in order;
  // the different tail shows a lost or misplaced end.
  WriteFile("f", std::string(20000, 'q') + "tail");
  ASSERT_EQ(chmod(Path("f").c_str(), 0640), 0);
  // Access time first, then modification time. They differ, so a mix-up of the two would show.
  const struct timespec times[2] = {{1400000000, 0}, {1500000000, 123000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("f").c_str(), times, 0), 0);
  // Some file systems refuse user attributes. Only EOPNOTSUPP is accepted as the cause, and the
  // skip waits until the data, mode and time have been checked.
  const bool attributes = setxattr(Path("f").c_str(), "user.note", "kept", 4, 0) == 0;
  if (!attributes) {
    ASSERT_EQ(errno, EOPNOTSUPP);
  }
  RoundTripItem("f");
  EXPECT_EQ(ReadFile("out/f"), std::string(20000, 'q') + "tail");
  const struct stat st = Lstat(Path("out/f"));
  EXPECT_EQ(st.st_mode, S_IFREG | 0640);
  EXPECT_EQ(Ms(st.st_mtim), 1500000000123);
  if (!attributes) GTEST_SKIP() << "the file system refuses user attributes";
  // getxattr adds no terminator; the zeroed buffer supplies it for the string comparison.
  char value[16] = {};
  EXPECT_EQ(getxattr(Path("out/f").c_str(), "user.note", value, sizeof value), 4);
  EXPECT_STREQ(value, "kept");
}

TEST_F(RoundTrip, DirectoryLinkAndFifo) {
  ASSERT_EQ(mkdir(Path("d").c_str(), 0750), 0);
  ASSERT_EQ(symlink("../somewhere/else", Path("l").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("p").c_str(), 0620), 0);
  // mkfifo applies the umask: with 022, 0620 would become 0600. chmod sets the mode that is
  // compared below.
  ASSERT_EQ(chmod(Path("p").c_str(), 0620), 0);
  for (const char* name : {"d", "l", "p"}) {
    SCOPED_TRACE(name);
    RoundTripItem(name);
  }
  EXPECT_EQ(Lstat(Path("out/d")).st_mode, S_IFDIR | 0750);
  // Only the type is compared, as Linux does not use a link's own permission bits.
  EXPECT_TRUE(S_ISLNK(Lstat(Path("out/l")).st_mode));
  char target[64] = {};
  // The link dangles, so its text is read instead of followed: 17 characters, without a terminator
  // from readlink.
  EXPECT_EQ(readlink(Path("out/l").c_str(), target, sizeof target), 17);
  EXPECT_STREQ(target, "../somewhere/else");
  EXPECT_EQ(Lstat(Path("out/p")).st_mode, S_IFIFO | 0620);
}

}  // namespace

// POSIX files: reads, writes, seeks, range locks, short writes and requests.
#include <linux/fs.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tests/core/file/posix_fixture.h"

namespace {

using PosixFile = PosixFixture;

TEST_F(PosixFile, ReadWriteSeek) {
  WriteFile("f", std::string(100, 'x'));
  std::unique_ptr<rio_file> f(dir_->OpenIO(U("f").c_str(), false));
  ASSERT_NE(f, nullptr);
  // The offset counts from the end: 100 - 10 = 90, which leaves ten bytes for the 32-byte read
  // below.
  EXPECT_EQ(f->SeekEnd(-10), 90u);
  char buffer[32];
  // Starts at a value no read here can give, so a call that left the count alone would show up.
  uint64_t count = 99;
  f->Read(buffer, 32, count);
  EXPECT_EQ(count, 10u);
  f->Read(buffer, 32, count);  // at the end: no error
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(f->PendingError().IsEmpty());
  // The form without a count demands the full size. At the end of the file even one byte is too
  // many, so it fails where the counted form just reported 0.
  f->Read(buffer, 1);
  EXPECT_EQ(f->PendingError().GetCode(), 0x40002u);

  // Seeking does not look at the pending error; a failed seek returns 0.
  EXPECT_EQ(f->Seek(5), 5u);
  // 5 - 100 would lie before the start of the file. The failed seek also puts its own code in
  // place of the 0x40002 still pending from the read.
  EXPECT_EQ(f->SeekCurrent(-100), 0u);
  EXPECT_EQ(f->PendingError().GetCode(), 0x40005u);
  // Takes the error out so that the check for an empty one further down speaks for the write, the
  // truncation and the flush alone.
  static_cast<void>(TakeFileError(f.get()));

  EXPECT_EQ(f->Size(), 100u);
  f->Rewind();
  f->Write("abc", 3);
  // The write covers the first 3 of 100 bytes, and cutting to 50 leaves 50 - 3 = 47 of the old
  // ones behind it.
  f->Truncate(50);
  f->Flush();
  EXPECT_TRUE(f->PendingError().IsEmpty());
  EXPECT_EQ(ReadFile("f"), "abc" + std::string(47, 'x'));
}

// Positioned reads leave the file's own position alone, so readers sharing
// one file need no seek between reads.
TEST_F(PosixFile, ReadAtKeepsThePosition) {
  WriteFile("f", "0123456789");
  std::unique_ptr<rio_file> f(dir_->OpenIO(U("f").c_str(), false));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Seek(2), 2u);
  char buffer[8] = {};
  uint64_t count = 0;
  // Only bytes 6 to 9 exist, so 8 are asked for and 4 are counted.
  f->ReadAt(6, buffer, 8, count);
  EXPECT_EQ(std::string(buffer, count), "6789");
  // Goes on from the position set by Seek(2); had ReadAt moved it, this would not give "23".
  f->Read(buffer, 2);
  EXPECT_EQ(std::string(buffer, 2), "23");
  f->ReadAt(8, buffer, 3);
  EXPECT_EQ(f->PendingError().GetCode(), 0x40002u) << "fewer bytes than asked";
  static_cast<void>(TakeFileError(f.get()));
  f->ReadAt(20, buffer, 1, count);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(f->PendingError().IsEmpty()) << "past the end: nothing, no error";
}

TEST_F(PosixFile, ZeroSizesTouchNothing) {
  WriteFile("f", "abc");
  std::unique_ptr<rio_file> f(dir_->OpenIO(U("f").c_str(), true));
  ASSERT_NE(f, nullptr);
  // Preset so that the zero below must come from the call; with a size of 0 the null buffer is
  // acceptable.
  uint64_t count = 7;
  f->Read(nullptr, 0, count);
  EXPECT_EQ(count, 0u);
  f->Write(nullptr, 0, count);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(f->PendingError().IsEmpty());
}

TEST_F(PosixFile, RangeLocksOnlyOnSharedOpens) {
  WriteFile("f", "0123456789");
  std::unique_ptr<rio_file> whole(dir_->OpenIO(U("f").c_str(), false));
  ASSERT_NE(whole, nullptr);
  whole->LockShared(0, 1, false);  // not opened shared: nothing happens
  EXPECT_TRUE(whole->PendingError().IsEmpty());
  // An open that is not shared locks the whole file, so this one has to end before the two shared
  // opens.
  whole.reset();

  std::unique_ptr<rio_file> a(dir_->OpenIO(U("f").c_str(), true));
  std::unique_ptr<rio_file> b(dir_->OpenIO(U("f").c_str(), true));
  // Covers bytes 2 to 5. Both objects belong to this process and still exclude each other, so a
  // lock belongs to the open file and not to the process.
  a->LockExclusive(2, 4, false);
  EXPECT_TRUE(a->PendingError().IsEmpty());
  // Byte 5 is the last one held by a. The request returns with EAGAIN instead of waiting.
  b->LockExclusive(5, 1, false);
  const Common::Error e = TakeFileError(b.get());
  EXPECT_EQ(e.GetCode(), 0x40017u);
  EXPECT_STREQ(e.GetLocation().function, "DoLockFileHandle");
  EXPECT_EQ(e.GetReason().GetNumber("code"), EAGAIN);
  // Bytes 6 to 9 start right behind a's range, so the two do not meet.
  b->LockShared(6, 4, false);
  EXPECT_TRUE(b->PendingError().IsEmpty());
  a->Unlock(2, 4);
  // Bytes 0 to 4 overlap the range a has just given up, which shows that the unlock took effect.
  b->LockExclusive(0, 5, false);
  EXPECT_TRUE(b->PendingError().IsEmpty());
  a->Unlock(0, 1);  // never locked
  EXPECT_EQ(a->PendingError().GetCode(), 0x40017u);
  EXPECT_EQ(a->PendingError().GetReason().GetNumber("code"), EINVAL);
}

// The size limit makes write(2) fail with EFBIG; the signal is ignored from
// the first opening for writing on.
void WriteBeyondSizeLimit(const std::string& root) {
  posix_dir dir(root);
  // The limit holds for the whole process and is lowered for good here, so this function must run
  // in a child process. Each exit code from 3 to 6 names the step that failed.
  const struct rlimit limit = {100, 100};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
  std::unique_ptr<rio_file> f(dir.Create(U("big").c_str(), false, nullptr));
  if (!f) _exit(4);
  uint64_t count = 0;
  const std::string data(250, 'z');
  // The first 100 of the 250 bytes fit and the rest is refused, so the count must tell what did
  // reach the file although the call fails.
  f->Write(data.data(), data.size(), count);
  if (count != 100) _exit(5);
  const Common::Error& error = f->PendingError();
  _exit(error.GetCode() == 0x40004 && error.GetReason().GetNumber("code") == EFBIG ? 0 : 6);
}

TEST_F(PosixFile, ShortWritesFailWithTheSystemsReason) {
  EXPECT_EXIT(WriteBeyondSizeLimit(root_), testing::ExitedWithCode(0), "");

  // Shared: no whole-file lock, which a test run of another checkout may hold.
  for (const bool exact : {false, true}) {
    SCOPED_TRACE(exact ? "exact" : "counted");
    // Writes to this device fail with ENOSPC, which gives a full disk without filling one.
    std::unique_ptr<ro_file> full(dir_->OpenO(U("/dev/full").c_str(), true));
    ASSERT_NE(full, nullptr) << dir_->PendingError().GetCode();
    uint64_t count = 9;
    if (exact) {
      full->Write("abc", 3);
    } else {
      // Unlike a counted read at the end of a file, a counted write that falls short is an error
      // too.
      full->Write("abc", 3, count);
      EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(full->PendingError().GetCode(), 0x40004u);
    EXPECT_EQ(Narrow(full->PendingError().GetText().c_str()), "The disk is full.");
    EXPECT_EQ(full->PendingError().GetReason().GetNumber("code"), ENOSPC);
  }
}

TEST_F(PosixFile, SetTimesSplitsNegativeTimesDownwards) {
  WriteFile("f", "x");
  std::unique_ptr<rio_file> f(dir_->OpenIO(U("f").c_str(), false));
  const Common::UString name = U("f");
  // Nanoseconds may not be negative, so the seconds round down: -1500 ms becomes -2 s plus
  // 500000000 ns, while -1000 ms is a whole second and borrows nothing.
  const struct {
    int64_t ms;
    time_t sec;
    long nsec;
  } cases[] = {{1500, 1, 500000000}, {-1500, -2, 500000000}, {-1000, -1, 0}, {-1, -1, 999000000}};
  // The access time is set 10 s later than the modification time, through
  // the file ("SFTM") and through its directory ("STME").
  for (const bool throughDir : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.ms << (throughDir ? " STME" : " SFTM"));
      if (throughDir) {
        posix_stme_request r = {FileRequestCode("STME"), name.c_str(), c.ms, 0, c.ms + 10000};
        dir_->IOCTL(&r);
        ASSERT_TRUE(dir_->PendingError().IsEmpty());
      } else {
        posix_sftm_request r = {FileRequestCode("SFTM"), c.ms, 0, c.ms + 10000};
        f->IOCTL(&r);
        ASSERT_TRUE(f->PendingError().IsEmpty());
      }
      struct stat st;
      ASSERT_EQ(stat(Path("f").c_str(), &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec, c.sec);
      EXPECT_EQ(st.st_mtim.tv_nsec, c.nsec);
      // For -1500 ms the access time is 8500 ms, that is 8 s and 500000000 ns: ten seconds more
      // with the same fraction.
      EXPECT_EQ(st.st_atim.tv_sec, c.sec + 10);
      EXPECT_EQ(st.st_atim.tv_nsec, c.nsec);
    }
  }
}

TEST_F(PosixFile, Requests) {
  WriteFile("f", std::string(8192, 'a'));
  std::unique_ptr<rio_file> f(dir_->OpenIO(U("f").c_str(), false));

  posix_uioc_request bad = {FileRequestCode("UIOC"), 0x7fff, nullptr, 0, 0};
  f->IOCTL(&bad);
  // A control call the system refuses is reported in the request itself and leaves no pending
  // error on the file.
  EXPECT_NE(bad.result, 0);
  EXPECT_EQ(bad.error, ENOTTY);
  EXPECT_TRUE(f->PendingError().IsEmpty());

  // The first 4096 bytes must read as zeros afterwards while the size stays at 8192.
  posix_sdat_request hole = {FileRequestCode("SDAT"), 0, 4096};
  f->IOCTL(&hole);
  EXPECT_TRUE(f->PendingError().IsEmpty());
  EXPECT_EQ(f->Size(), 8192u);
  EXPECT_EQ(ReadFile("f"), std::string(4096, '\0') + std::string(4096, 'a'));

  file_request sami = {FileRequestCode("SAMI")};
  f->IOCTL(&sami);
  f->Seek(0);
  // After "SAMI" writes go to the end whatever the position: despite Seek(0) the byte is added
  // behind the 8192 others.
  f->Write("b", 1);
  EXPECT_EQ(f->Size(), 8193u);

  file_request unknown = {FileRequestCode("XXXX")};
  f->IOCTL(&unknown);
  EXPECT_EQ(f->PendingError().GetCode(), 0x4000eu);
}

TEST_F(PosixFile, SectorOfAHoleIsAllOnes) {
  if (geteuid() != 0) GTEST_SKIP() << "FIBMAP needs CAP_SYS_RAWIO";
  WriteFile("f", std::string(4096, 'a'));
  std::unique_ptr<rio_file> f(dir_->OpenIO(U("f").c_str(), false));
  // Data just written may have no place on the disk until it is flushed, and then there would be
  // no sector to report.
  f->Flush();
  posix_gsec_request r = {FileRequestCode("GSEC"), 0, 0, 7};
  f->IOCTL(&r);
  if (f->PendingError().GetCode() == 0x4000e) GTEST_SKIP() << "the file system has no FIBMAP";
  ASSERT_TRUE(f->PendingError().IsEmpty());
  EXPECT_NE(r.sector, ~0ull);
  EXPECT_EQ(r.flag, 0);
  EXPECT_GT(r.sectorsLeft, 0u);

  f->Truncate(1 << 20);
  // The request answers for the current position. The file now reaches 1 MiB but holds data only
  // in its first 4096 bytes, so 512 KiB lies in the hole.
  f->Seek(512 * 1024);
  f->IOCTL(&r);
  ASSERT_TRUE(f->PendingError().IsEmpty());
  EXPECT_EQ(r.sector, ~0ull);
}

}  // namespace

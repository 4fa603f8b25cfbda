/*
 * Checks the in-memory file: how reads, writes and seeks share one position, how the contents
 * grow, and where the one-gibibyte limit stops them. Calls that take a count report short
 * transfers through it, while the exact Write turns one into a pending error. Such an error blocks
 * later reads, writes and truncations until TakeFileError removes it, so tests that provoke
 * several errors take each before going on.
 */
#include "core/file/memfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using Common::kMemoryFileLimit;

std::unique_ptr<Common::MemoryFile> Make() { return std::unique_ptr<Common::MemoryFile>(CreateMemoryFile()); }

// GetData gives null for an empty file, and a std::string must not be built from null.
std::string Contents(Common::MemoryFile& f) {
  const char* data = static_cast<const char*>(f.GetData());
  return data ? std::string(data, f.Size()) : std::string();
}

TEST(MemoryFile, WriteReadSeekVectors) {
  auto f = Make();
  std::uint64_t count = 99;
  // Seeking past the end does not grow the file; the write does, and fills the gap with zeros: 5
  // zeros and 3 bytes make 8.
  f->Seek(5);
  f->Write("abc", 3, count);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(f->Size(), 8u);
  EXPECT_EQ(Contents(*f), std::string("\0\0\0\0\0abc", 8));

  const struct {
    std::int64_t seek;  // from the start
    std::uint64_t length;
    std::uint64_t count;
    const char* bytes;
  } reads[] = {
      {0, 8, 8, "\0\0\0\0\0abc"},
      {6, 100, 2, "bc"},
      {8, 4, 0, ""},   // at the end
      {20, 4, 0, ""},  // past the end
      {-1, 4, 0, ""},  // negative position
      {3, 0, 0, ""},
  };
  for (const auto& r : reads) {
    char buffer[128] = {};
    f->Seek(static_cast<std::uint64_t>(r.seek));
    f->Read(buffer, r.length, count);
    EXPECT_EQ(count, r.count) << r.seek;
    EXPECT_EQ(std::memcmp(buffer, r.bytes, r.count), 0) << r.seek;
    EXPECT_FALSE(f->HoldsFailure()) << r.seek;
  }

  // The size is 8, so -2 from the end gives 6 and one step on gives 7. Three bytes written there
  // end at 10.
  EXPECT_EQ(f->SeekEnd(-2), 6u);
  EXPECT_EQ(f->SeekCurrent(1), 7u);
  f->Write("XYZ", 3, count);  // overwrites one byte, extends by two
  EXPECT_EQ(Contents(*f), std::string("\0\0\0\0\0abXYZ", 10));
  f->Rewind();
  EXPECT_EQ(f->SeekCurrent(0), 0u);
}

TEST(MemoryFile, GetDataIsNullWhenEmptyAndZeroTerminated) {
  auto f = Make();
  EXPECT_EQ(f->GetData(), nullptr);
  std::uint64_t count;
  f->Write("x", 1, count);
  const char* data = static_cast<const char*>(f->GetData());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[0], 'x');
  EXPECT_EQ(data[1], '\0');
  f->Truncate(0);
  EXPECT_EQ(f->GetData(), nullptr);
}

TEST(MemoryFile, LimitOfOneGibibyte) {
  auto f = Make();
  std::uint64_t count = 1;
  // Four bytes of room remain, so 4 of the 10 are stored and the file ends exactly at the limit.
  f->Seek(kMemoryFileLimit - 4);
  f->Write("0123456789", 10, count);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(f->Size(), kMemoryFileLimit);
  EXPECT_FALSE(f->HoldsFailure());

  f->Write("more", 4, count);  // at the limit: nothing, no error
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(f->HoldsFailure());

  f->Seek(kMemoryFileLimit - 4);
  f->Write("0123456789", 10);  // the exact form reports the short write
  EXPECT_EQ(f->PendingError().GetCode(), 0x40004u);
  EXPECT_EQ(TakeFileError(*f).GetCode(), 0x40004u);

  f->Seek(static_cast<std::uint64_t>(-3));  // negative position
  f->Write("abc", 3, count);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(f->HoldsFailure());
}

TEST(MemoryFile, TruncateGrowsCutsAndRefusesBeyondLimit) {
  auto f = Make();
  std::uint64_t count;
  f->Write("abcdef", 6, count);
  f->Truncate(3);
  EXPECT_EQ(Contents(*f), "abc");
  // The position now lies past the end, at 6 in a file of 3 bytes.
  EXPECT_EQ(f->SeekCurrent(0), 6u) << "position is not changed";
  f->Truncate(5);
  EXPECT_EQ(Contents(*f), std::string("abc\0\0", 5));

  f->Truncate(kMemoryFileLimit);
  EXPECT_FALSE(f->HoldsFailure());
  EXPECT_EQ(f->Size(), kMemoryFileLimit);
  f->Truncate(0);

  // One byte over the limit is refused with an error, unlike a counted write, which just stores
  // less.
  f->Truncate(kMemoryFileLimit + 1);
  ASSERT_TRUE(f->HoldsFailure());
  Common::Error e = f->PendingError();
  EXPECT_EQ(e.GetCode(), 0x40003u);
  const Common::UString text = e.GetText();
  EXPECT_EQ(std::string(text.begin(), text.end()), "Error occurred while writing to the file.");
  EXPECT_STREQ(e.GetLocation().file, "core/file/memfile");
  EXPECT_STREQ(e.GetLocation().function, "Truncate");
}

TEST(MemoryFile, PendingFailureStopsStreamOperationsUntilTaken) {
  auto f = Make();
  std::uint64_t count = 7;
  f->Write("abc", 3, count);
  f->Truncate(kMemoryFileLimit + 1);
  f->Write("def", 3, count);
  EXPECT_EQ(count, 0u);
  f->Seek(0);
  char buffer[4] = {};
  f->Read(buffer, 3, count);
  EXPECT_EQ(count, 0u);
  // Ignored because the failure is still pending; otherwise the size would drop to 1.
  f->Truncate(1);
  EXPECT_EQ(f->Size(), 3u) << "Size does not look at the error";
  EXPECT_EQ(TakeFileError(*f).GetCode(), 0x40003u);
  // The Seek to 0 took effect despite the failure, so this reads from the start.
  f->Read(buffer, 3, count);
  EXPECT_EQ(count, 3u);
  EXPECT_STREQ(buffer, "abc");
}

TEST(MemoryFile, LocksAndRequestsAreNotSupported) {
  auto f = Make();
  f->LockShared(0, 0, false);
  EXPECT_EQ(TakeFileError(*f).GetCode(), 0x4000eu);
  f->LockExclusive(0, 0, false);
  EXPECT_EQ(TakeFileError(*f).GetCode(), 0x4000eu);
  f->Unlock(0, 0);
  EXPECT_EQ(TakeFileError(*f).GetCode(), 0x4000eu);
  file_request request{FileRequestCode("GSEC")};
  f->IOCTL(&request);
  EXPECT_EQ(TakeFileError(*f).GetCode(), 0x4000eu);
  f->Flush();
  EXPECT_FALSE(f->HoldsFailure());
}

}  // namespace

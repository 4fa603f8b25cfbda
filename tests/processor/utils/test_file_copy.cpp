/*
 * Checks a copy that moves blocks from a source to a sink: how often it reads, what progress it
 * reports, how it is cancelled and how it fails. ChunkSource and Sink are in-memory files that can
 * break at a chosen read or fill up, while Progress and Reporter record what the copy hands them.
 * A file keeps its failure as a pending error, and the copy passes that on as the reason inside
 * its own error. The last test copies from a real archive entry instead.
 */
#include "processor/utils/file_copy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/file/zipfile.h"
#include "tests/core/file/zip_fixture.h"
#include "tests/processor/assert_capture.h"

namespace {

using Processor::CopyFile;

// Delivers its bytes in reads of at most `chunk`; read number `failAt`
// (1-based) fails instead.
class ChunkSource : public si_file {
 public:
  // The default failAt of 0 never matches, because `reads` is already 1 at the first comparison.
  ChunkSource(std::string bytes, std::size_t chunk, int failAt = 0)
      : m_bytes(std::move(bytes)), m_chunk(chunk), m_failAt(failAt) {}
  void Read(void* buffer, uint64_t size, uint64_t& count) override {
    // Cleared before anything can fail, so a failing read delivers no bytes.
    count = 0;
    ++reads;
    if (reads == m_failAt) {
      SetPendingError(Common::Error(FILE_ERROR_READ, "read broke", DORNICK_ERROR_HERE));
      return;
    }
    // The smallest of the size asked for, the chunk limit and what is left. Once all bytes are
    // delivered this is 0, which is how the copy learns of the end.
    const std::size_t n = std::min<std::size_t>({size, m_chunk, m_bytes.size() - m_at});
    std::memcpy(buffer, m_bytes.data() + m_at, n);
    m_at += n;
    count = n;
  }
  using i_file::Read;
  void Rewind() override {}
  uint64_t Size() override { return m_bytes.size(); }
  // Counts every call, including a failing one and the empty one at the end.
  int reads = 0;

 private:
  std::string m_bytes;
  std::size_t m_chunk;
  int m_failAt;
  std::size_t m_at = 0;
};

// Takes at most `room` bytes in all, like a disk that fills up; `fail`
// makes every write an error instead.
class Sink : public o_file {
 public:
  explicit Sink(std::size_t room = SIZE_MAX, bool fail = false) : m_room(room), m_fail(fail) {}
  void Write(const void* data, uint64_t size, uint64_t& count) override {
    count = 0;
    if (m_fail) {
      SetPendingError(Common::Error(FILE_ERROR_WRITE, "write broke", DORNICK_ERROR_HERE));
      return;
    }
    // `bytes` never grows beyond m_room, so the subtraction cannot wrap. A full sink accepts fewer
    // bytes than offered and sets no error, which is a short write.
    const std::size_t n = std::min<std::size_t>(size, m_room - bytes.size());
    bytes.append(static_cast<const char*>(data), n);
    count = n;
  }
  using o_file::Write;
  std::string bytes;

 private:
  std::size_t m_room;
  bool m_fail;
};

struct Progress : Processor::CopyProgressSink {
  void Report(const Processor::CopyProgress& p) override {
    // One list holds both kinds of report: percentages as they are, and other states as their
    // negated code, so that -1 means state 1.
    percents.push_back(p.state == Processor::kCopyStatePercentage ? p.percent : -p.state);
    title = p.title;
  }
  std::vector<int> percents;
  Processor::String title;
};

struct Reporter : Processor::CopyErrorReporter {
  void Report(const Common::Error& e, const Processor::String& text) override {
    error = e;
    shortText = text;
  }
  Common::Error error;
  Processor::String shortText;
};

// Narrows unit by unit, which is right only for ASCII texts such as the ones expected here.
std::string Narrow(const Processor::String& text) { return std::string(text.Text().begin(), text.Text().end()); }
std::string Narrow(const Common::UString& text) { return std::string(text.begin(), text.end()); }

TEST(CopyFileTest, BlocksAndReads) {
  struct Case {
    std::size_t size;
    int reads;
  };
  // The expected reads follow from blocks of 102400 bytes plus one empty read that finds the end:
  // 102401 bytes take 2 + 1 reads, 300000 take 3 + 1, and an empty source just 1.
  for (const Case c : {Case{0, 1}, Case{1, 2}, Case{102400, 2}, Case{102401, 3}, Case{300000, 4}}) {
    const std::string data = Incompressible(c.size);
    ChunkSource source(data, SIZE_MAX);
    Sink sink;
    EXPECT_TRUE(CopyFile(&sink, &source, nullptr, nullptr)) << c.size;
    EXPECT_EQ(source.reads, c.reads) << c.size;
    EXPECT_EQ(sink.bytes, data) << c.size;
  }
}

TEST(CopyFileTest, ProgressWithAndWithoutTotal) {
  AssertCapture capture;
  ChunkSource source(std::string(1000, 'x'), 500);
  Sink sink;
  Progress progress;
  EXPECT_TRUE(CopyFile(&sink, &source, 1000, nullptr, &progress, nullptr));
  // One report comes before the first block and one after each block of 500.
  EXPECT_EQ(progress.percents, (std::vector<int>{0, 50, 100}));
  EXPECT_EQ(Narrow(progress.title), "File copying...");

  ChunkSource unsized(std::string(1000, 'x'), 500);
  Progress running;
  // This overload gets no total, so there are three reports as before but none with a percentage,
  // even though the source could tell its size.
  EXPECT_TRUE(CopyFile(&sink, &unsized, &running, nullptr));
  EXPECT_EQ(running.percents, (std::vector<int>{-1, -1, -1}));

  // A source longer than its stated total is reported and still copied.
  ChunkSource longer(std::string(1500, 'x'), 500);
  // The third block brings the count to 1500 against a total of 1000, so exactly one report is
  // due; it comes even without a progress sink.
  EXPECT_TRUE(CopyFile(&sink, &longer, 1000, nullptr, nullptr, nullptr));
  const auto reports = capture.Take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "Assertion failed: currentSize<=totalSize, file processor/utils/file_copy, line 53");
}

TEST(CopyFileTest, FailuresReachTheReporter) {
  struct Case {
    const char* name;
    int failRead;
    std::size_t room;
    bool failWrite;
    std::uint32_t code;
    const char* text;
    const char* shortText;
    std::uint32_t line;
    // Stays 0 when the file itself raised no error and the copy only noticed missing bytes.
    std::uint32_t reasonCode;
  };
  const Case cases[] = {
      {"read", 2, SIZE_MAX, false, 0x1006F,
       "Failed to read the file. You probably do not have enough permissions to perform this operation.",
       "Failed to read the file.", 219, FILE_ERROR_READ},
      {"write error", 0, SIZE_MAX, true, 0x10070,
       "Failed to write to the file. You probably do not have enough permissions to perform this operation.",
       "Failed to write to file.", 231, FILE_ERROR_WRITE},
      {"short write", 0, 700, false, 0x10070,
       "Failed to write to the file. You probably do not have enough permissions to perform this operation.",
       "Failed to write to file.", 231, 0},
  };
  for (const Case& c : cases) {
    ChunkSource source(std::string(2000, 'y'), 500, c.failRead);
    // With room for 700, the first block of 500 fits and the second is cut to 200, so the copy
    // must notice the short count by itself.
    Sink sink(c.room, c.failWrite);
    Reporter reporter;
    EXPECT_FALSE(CopyFile(&sink, &source, 2000, &reporter, nullptr, nullptr)) << c.name;
    EXPECT_EQ(reporter.error.GetCode(), c.code) << c.name;
    EXPECT_EQ(Narrow(reporter.error.GetText()), c.text) << c.name;
    EXPECT_EQ(Narrow(reporter.shortText), c.shortText) << c.name;
    EXPECT_STREQ(reporter.error.GetLocation().file, "processor/utils/file_copy") << c.name;
    EXPECT_STREQ(reporter.error.GetLocation().function, "CopyFile") << c.name;
    EXPECT_EQ(reporter.error.GetLocation().line, c.line) << c.name;
    EXPECT_EQ(reporter.error.GetReason().GetCode(), c.reasonCode) << c.name;
  }
  // The files keep their errors for their owners.
  ChunkSource source(std::string(10, 'z'), 500, 1);
  Sink sink;
  EXPECT_FALSE(CopyFile(&sink, &source, nullptr, nullptr));
  // No reporter was given, so the read error must still be found on the source after the copy.
  EXPECT_EQ(source.PendingError().GetCode(), FILE_ERROR_READ);
}

TEST(CopyFileTest, Cancellation) {
  using Processor::CopyCancellation;
  // By default the copy goes on while the requester holds its reference...
  Processor::RefPtr<CopyCancellation> held = Processor::RefPtr<CopyCancellation>::Adopt(new CopyCancellation);
  ChunkSource kept(std::string(1000, 'c'), 400);
  Sink sink;
  EXPECT_TRUE(CopyFile(&sink, &kept, nullptr, held.Get()));
  EXPECT_EQ(held->GetRefCount(), 1) << "the copy lets go of its reference";

  // ...and stops once the requester lets go (here after the first block).
  struct DropAfterFirstBlock : Processor::CopyProgressSink {
    void Report(const Processor::CopyProgress& p) override {
      // Skips the opening report, where nothing is done yet, so the reference is dropped only
      // after the first 400 bytes.
      if (p.done > 0) requester.Reset();
    }
    Processor::RefPtr<CopyCancellation> requester;
  } dropper;
  dropper.requester = Processor::RefPtr<CopyCancellation>::Adopt(new CopyCancellation);
  // Taken before the copy starts, because `requester` becomes empty during it; from then on the
  // copy's own reference keeps the object alive.
  CopyCancellation* cancellation = dropper.requester.Get();
  ChunkSource dropped(std::string(1000, 'c'), 400);
  Sink partial;
  Reporter reporter;
  EXPECT_FALSE(CopyFile(&partial, &dropped, 1000, &reporter, &dropper, cancellation));
  EXPECT_EQ(dropped.reads, 1);
  EXPECT_EQ(partial.bytes.size(), 400u) << "what was written stays";
  EXPECT_TRUE(reporter.error.IsEmpty()) << "a cancellation is no failure to report";

  // A predicate of its own.
  struct AfterTwoAsks : CopyCancellation {
    // Says no twice and yes from the third time on, which lets two reads through and prevents a
    // third.
    bool IsCancelled() override { return ++asked > 2; }
    int asked = 0;
  };
  Processor::RefPtr<AfterTwoAsks> own = Processor::RefPtr<AfterTwoAsks>::Adopt(new AfterTwoAsks);
  ChunkSource stopped(std::string(1000, 'c'), 400);
  EXPECT_FALSE(CopyFile(&partial, &stopped, nullptr, own.Get()));
  EXPECT_EQ(stopped.reads, 2);
}

TEST(CopyFileTest, ZipEntryWithDamagedCrcFails) {
  ZipLayout layout;
  const std::string data = Compressible(250000);
  std::string zip = BuildZip({{"entry.txt", data, 8}}, 0, &layout);
  // Offset 16 in the central header and 14 in the local one hold the CRC. Both get the same
  // flipped bit, so the headers still agree with each other and only the check against the
  // unpacked data can fail.
  const uint32_t bad = Get32(zip, layout.central[0] + 16) ^ 1;
  Set32(zip, layout.central[0] + 16, bad);
  Set32(zip, layout.local[0] + 14, bad);
  std::unique_ptr<zip_file_impl> archive(OpenZipArchive(new BufferFile(zip)));
  ASSERT_TRUE(archive);
  const Common::UString name = {'e', 'n', 't', 'r', 'y', '.', 't', 'x', 't'};
  std::unique_ptr<ri_file> entry(archive->OpenI(name.c_str(), false));
  ASSERT_TRUE(entry);
  Sink sink;
  Reporter reporter;
  // The checksum covers the whole entry, so it can be judged only after the last byte; the failure
  // then arrives as a read error with the corruption as its reason.
  EXPECT_FALSE(CopyFile(&sink, entry.get(), data.size(), &reporter, nullptr, nullptr));
  EXPECT_EQ(reporter.error.GetCode(), 0x1006Fu);
  EXPECT_EQ(reporter.error.GetReason().GetCode(), FILE_ERROR_CORRUPTED);
}

}  // namespace

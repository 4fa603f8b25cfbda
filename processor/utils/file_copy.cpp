/*
 * Moves data through one heap block in a loop of cancellation test, read, write and progress
 * report. The loop only notes how it ended; a failure is described to the reporter afterwards,
 * with the pending error of the file that failed as its reason. One progress record serves the
 * whole copy and is updated before each report.
 */
#include "processor/utils/file_copy.h"

#include <memory>

#include "core/common/assert.h"
#include "core/common/resource/message_table.h"
#include "processor/format/message_format.h"

namespace Processor {
namespace {

constexpr const char kSource[] = "processor/utils/file_copy";

// total must not be 0. Small totals multiply first, so 102400 of 409600 gives 25; for totals where
// 100 times the size would overflow, the division comes first. The cap covers rounding and a
// source longer than announced.
std::int32_t Percent(std::uint64_t done, std::uint64_t total) {
  const std::uint64_t percent = total <= UINT64_MAX / 100 ? done * 100 / total : done / (total / 100);
  return static_cast<std::int32_t>(percent > 100 ? 100 : percent);
}

void ReportProgress(CopyProgressSink* sink, CopyProgress& progress) {
  if (!sink) return;
  if (progress.total) {
    progress.state = kCopyStatePercentage;
    progress.percent = Percent(progress.done, progress.total);
  } else {
    progress.state = kCopyStateRunning;
  }
  sink->Report(progress);
}

void ReportFailure(CopyErrorReporter* reporter, std::uint32_t code, MessageId text, std::uint32_t line,
                   const Common::Error& reason, MessageId shortText) {
  if (!reporter) return;
  Common::Error error(code, GetMessageText(text), Common::MakeErrorLocation(kSource, "CopyFile", line));
  error.AddReason(reason);
  String shortRendered;
  CreateMessageFormat()->Format(shortRendered, String(GetMessageText(shortText)), nullptr, 0);
  reporter->Report(error, shortRendered);
}

enum class Outcome { Done, Cancelled, ReadError, WriteError };

}  // namespace

bool CopyFile(o_file* destination, si_file* source, std::uint64_t total, CopyErrorReporter* reporter,
              CopyProgressSink* progress, CopyCancellation* cancellation) {
  // Neither the sink nor the reporter hears of a missing file.
  if (!destination || !source) return false;
  // Held for the whole copy: the default cancellation test counts on it.
  const RefPtr<CopyCancellation> cancel(cancellation);
  CopyProgress record;
  record.total = total;
  record.title = String(GetMessageText(MSG_FILE_COPY_TITLE));
  ReportProgress(progress, record);

  const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kCopyBlockSize]);
  Outcome outcome = Outcome::Done;
  for (;;) {
    if (cancel && cancel->IsCancelled()) {
      outcome = Outcome::Cancelled;
      break;
    }
    std::uint64_t count = 0;
    source->Read(buffer.get(), kCopyBlockSize, count);
    // Tested before the count, so bytes delivered along with a failure are not written.
    if (source->HoldsFailure()) {
      outcome = Outcome::ReadError;
      break;
    }
    // Only an empty read marks the end; a short one is written and the loop goes on.
    if (count == 0) break;
    std::uint64_t written = 0;
    destination->Write(buffer.get(), count, written);
    // A short write is a failure even when the file holds no error.
    if (written < count || destination->HoldsFailure()) {
      outcome = Outcome::WriteError;
      break;
    }
    record.done += count;
    if (total && record.done > total) AssertFailed("currentSize<=totalSize", kSource, 53);
    ReportProgress(progress, record);
  }

  // A cancelled copy returns false without a report, so the caller has to tell it from a failure
  // by itself.
  if (outcome == Outcome::ReadError)
    ReportFailure(reporter, 0x1006F, MSG_FILE_COPY_READ_FAILED, 219, source->PendingError(),
                  MSG_FILE_COPY_READ_FAILED_SHORT);
  if (outcome == Outcome::WriteError)
    ReportFailure(reporter, 0x10070, MSG_FILE_COPY_WRITE_FAILED, 231, destination->PendingError(),
                  MSG_FILE_COPY_WRITE_FAILED_SHORT);
  return outcome == Outcome::Done;
}

bool CopyFile(o_file* destination, si_file* source, CopyProgressSink* progress, CopyCancellation* cancellation) {
  return CopyFile(destination, source, 0, nullptr, progress, cancellation);
}

}  // namespace Processor

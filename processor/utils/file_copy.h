#pragma once
// Copies a whole sequential input file into an output file in fixed
// blocks, optionally reporting progress, honouring a cancellation request
// and describing a failure to an error reporter.
#include <cstdint>

#include "core/common/error.h"
#include "core/include/file/file.h"
#include "processor/ref/ref.h"
#include "processor/utils/string16.h"

namespace Processor {

inline constexpr std::uint32_t kCopyBlockSize = 102400;
inline constexpr std::int32_t kCopyStateRunning = 1;      // no total given
inline constexpr std::int32_t kCopyStatePercentage = 67;  // percent is valid

struct CopyProgress {
  std::uint64_t done = 0;   // bytes written so far
  std::uint64_t total = 0;  // as given; 0 = not given
  std::int32_t state = kCopyStateRunning;
  std::int32_t percent = 0;  // done * 100 / total, with a total only
  String title;              // "File copying..."
};

class CopyProgressSink {
 public:
  // Once before the first block and after every block.
  virtual void Report(const CopyProgress& progress) = 0;
  virtual ~CopyProgressSink() = default;
};

class CopyErrorReporter {
 public:
  // The error of a failed read or write (the file's own error as its
  // reason) and a short text for the user.
  virtual void Report(const Common::Error& error, const String& shortText) = 0;
  virtual ~CopyErrorReporter() = default;
};

// Asked before every block. The copy holds a reference while it runs; by
// default the copy counts as cancelled once it holds the only one, that is
// once whoever asked for the copy has let go of the object.
class CopyCancellation : public RefObject {
 public:
  virtual bool IsCancelled() { return GetRefCount() == 1; }
};

// True when the whole source was copied. A failure or a cancellation ends
// the copy; what was written stays, and the files keep their pending
// errors for their owners. total 0: no size known.
bool CopyFile(o_file* destination, si_file* source, std::uint64_t total, CopyErrorReporter* reporter,
              CopyProgressSink* progress, CopyCancellation* cancellation);
// No size and no error reporter.
bool CopyFile(o_file* destination, si_file* source, CopyProgressSink* progress, CopyCancellation* cancellation);

}  // namespace Processor

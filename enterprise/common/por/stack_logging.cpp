// The stack trace that the library logs before it raises an error.
#include <string>
#include <vector>

#include "core/common/log_dispatch.h"
#include "core/common/number_text.h"
#include "core/common/resource/message_table.h"
#include "core/common/stack_trace.h"
#include "core/common/text_conversion.h"
#include "enterprise/common/por/types_mismatch.h"

namespace Por::Util::Detail {
namespace {

constexpr int kStackLogLevel = 2;
constexpr std::uint32_t kMaxStackFrames = 32;

// A message without a pattern is formatted from an empty one, so logging goes on even if the
// lookup gives null.
Common::UString Message(MessageId id, const std::vector<Common::UString>& arguments) {
  const unsigned short* pattern = GetMessageText(id);
  return SubstituteArgs16(pattern ? pattern : Common::UString(), arguments);
}

// Returns true for each frame and ignores the context pointer, which LogStack passes as null.
bool LogFrame(std::uint32_t index, const char* line, void*) {
  const Common::UString text = Message(MSG_POR_STACK_FRAME, {ToUtf16(std::to_string(index).c_str()), ToUtf16(line)});
  LogMessageW(kStackLogLevel, 0, 0, text.c_str());
  return true;
}

}  // namespace

// The heading is logged before the frames are enumerated, so it stands above them in the log. At
// most kMaxStackFrames, that is 32, frames are requested.
void LogStack(const char* function) {
  const Common::UString head = Message(MSG_STACK_LOGGING_FROM, {ToUtf16(function)});
  LogMessageW(kStackLogLevel, 0, 0, head.c_str());
  EnumerateStackFrames(StackFramesRequest{kMaxStackFrames, LogFrame, nullptr});
}

}  // namespace Por::Util::Detail

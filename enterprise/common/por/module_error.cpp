/*
 * Creates error nodes that carry their own UTF-16 text and answer 1 for the number "TraceLevel".
 * MakeTraceLevelError puts header and text in one block and attaches kTraceLevelOps, whose
 * functions serve the later property reads.
 */
#include "enterprise/common/por/module_error.h"

#include <cstring>

namespace Por {
namespace {

std::int64_t GetNumberTraceLevel(const Common::ErrorInfo*, const char* name) {
  return name && std::strcmp(name, "TraceLevel") == 0 ? 1 : 0;
}

const char* GetFieldNamesTraceLevel(const Common::ErrorInfo*) { return "TraceLevel,$module"; }

const Common::ErrorInfoOps kTraceLevelOps = {
    Common::ErrorInfo::Destroy,   Common::ErrorInfo::Clone,       Common::ErrorInfo::GetTextWide, GetNumberTraceLevel,
    Common::ErrorInfo::GetModule, Common::ErrorInfo::GetWideNone, GetFieldNamesTraceLevel};

}  // namespace

Common::Error MakeTraceLevelError(std::uint32_t code, const Common::UString& text,
                                  const Common::ErrorLocation& location) {
  // Includes the terminating NUL: a text of 2 units takes (2 + 1) * 2 = 6 bytes.
  const std::size_t bytes = (text.size() + 1) * sizeof(Common::UChar16);
  const std::size_t size = sizeof(Common::ErrorInfoText) + bytes;
  Common::ErrorInfo* node = size > 0xFFFFFFFFu ? nullptr : Common::ErrorInfo::AllocateNode(size);
  if (!node) return Common::Error::OutOfMemory();
  Common::ErrorInfo::InitHeader(node, code, &kTraceLevelOps, location, static_cast<std::uint32_t>(size));
  auto* full = reinterpret_cast<Common::ErrorInfoText*>(node);
  // The text is given as an offset from the node's start, right behind the fixed part where memcpy
  // places it.
  full->text = sizeof(Common::ErrorInfoText);
  std::memcpy(reinterpret_cast<unsigned char*>(node) + sizeof(Common::ErrorInfoText), text.c_str(), bytes);
  // Relaxed order is enough, since no other thread can see the node yet.
  node->count.fetch_add(1, std::memory_order_relaxed);
  return Common::Error::Adopt(node);
}

}  // namespace Por

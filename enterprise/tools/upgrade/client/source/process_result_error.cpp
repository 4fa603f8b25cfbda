/*
 * Builds the error that describes how the tool's process ended, and joins error chains.
 * MakeProcessResultError allocates one block that holds the node and, behind it, its texts; the
 * node refers to them by offset. The functions in kOps later find these texts by field name.
 * AppendInnermostReason places such an error at the deep end of an existing chain.
 */
#include "enterprise/tools/upgrade/client/source/process_result_error.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/common/resource/message_table.h"
#include "enterprise/tools/upgrade/client/source/upgrade_errors.h"

namespace EnterpriseUpgrade {
namespace {

// The base has to stay the first member, since AsNode casts the general node pointer to this type.
struct ProcessResultNode {
  Common::ErrorInfoText base;
  std::uint64_t exitCode;  // text references, as the message text's
  std::uint64_t standardError;
};

// Valid only for nodes whose operations are kOps; others lack the two extra fields.
const ProcessResultNode* AsNode(const Common::ErrorInfo* node) {
  return reinterpret_cast<const ProcessResultNode*>(node);
}

const char* GetAnsi(const Common::ErrorInfo* node, const char* name) {
  // The exit code is a narrow text and Stderr a wide one, so each answers in its own getter. Other
  // names go on to GetModule.
  if (name && std::strcmp(name, "ExitCode") == 0)
    return static_cast<const char*>(Common::ErrorInfo::ResolveTextReference(node, AsNode(node)->exitCode));
  return Common::ErrorInfo::GetModule(node, name);
}

const unsigned short* GetWide(const Common::ErrorInfo* node, const char* name) {
  if (name && std::strcmp(name, "Stderr") == 0)
    return static_cast<const unsigned short*>(
        Common::ErrorInfo::ResolveTextReference(node, AsNode(node)->standardError));
  return nullptr;
}

// These names must match the ones the getters compare against, or a listed field could not be
// read.
const char* GetFieldNames(const Common::ErrorInfo*) { return "ExitCode,Stderr,$module"; }

const Common::ErrorInfoOps kOps = {Common::ErrorInfo::Destroy,
                                   Common::ErrorInfo::Clone,
                                   Common::ErrorInfo::GetTextWide,
                                   Common::ErrorInfo::GetNumberNone,
                                   GetAnsi,
                                   GetWide,
                                   GetFieldNames};

}  // namespace

Common::Error MakeProcessResultError(std::int64_t exitCode, const Common::UString& standardError,
                                     const Common::ErrorLocation& location) {
  const unsigned short* message = GetMessageText(MSG_UPGRADE_AT_EXIT_DETAILS);
  std::size_t messageUnits = 0;
  // A catalogue text is referred to by its address and takes no room in the block; any other
  // message is copied into it.
  const bool referenced = message == nullptr || Common::ErrorInfo::IsCatalogueText(message);
  if (!referenced)
    while (message[messageUnits]) ++messageUnits;
  char exitText[24];
  std::snprintf(exitText, sizeof exitText, "%" PRIi64, exitCode);
  // Inline texts: the UTF-16 ones first (they need 2-byte alignment).
  const std::size_t messageBytes = referenced ? 0 : (messageUnits + 1) * 2;
  const std::size_t stderrBytes = (standardError.size() + 1) * 2;
  const std::size_t exitBytes = std::strlen(exitText) + 1;
  // For a copied message "ab", standard error "x" and exit code -1, the texts add 6 + 4 + 3 = 13
  // bytes, terminators included.
  const std::size_t size = sizeof(ProcessResultNode) + messageBytes + stderrBytes + exitBytes;
  // The header stores the size in 32 bits, so a larger block is refused as out of memory before it
  // is allocated.
  Common::ErrorInfo* info = size > 0xFFFFFFFFu ? nullptr : Common::ErrorInfo::AllocateNode(size);
  if (!info) return Common::Error::OutOfMemory();
  Common::ErrorInfo::InitHeader(info, ERROR_AT_EXIT_DETAILS, &kOps, location, static_cast<std::uint32_t>(size));
  auto* node = reinterpret_cast<ProcessResultNode*>(info);
  auto* block = reinterpret_cast<unsigned char*>(info);
  std::size_t at = sizeof(ProcessResultNode);
  // Returns the offset at which the data was put and then moves on, so the order of the calls
  // below fixes the layout.
  auto place = [&](const void* data, std::size_t bytes) {
    std::memcpy(block + at, data, bytes);
    const std::uint64_t reference = at;
    at += bytes;
    return reference;
  };
  node->base.text = referenced ? reinterpret_cast<std::uintptr_t>(message) : place(message, messageBytes);
  node->standardError = place(standardError.c_str(), stderrBytes);
  node->exitCode = place(exitText, exitBytes);
  // The new node is counted before Adopt takes it over.
  info->count.fetch_add(1);
  return Common::Error::Adopt(info);
}

// Reason R added to the chain A, B gives A, B, R. The nodes are copied, because other Error
// objects may share the originals.
Common::Error AppendInnermostReason(const Common::Error& error, const Common::Error& reason) {
  if (error.IsEmpty()) return reason;
  std::vector<const Common::ErrorInfo*> nodes;
  for (const Common::ErrorInfo* node = error.GetInfo(); node != nullptr; node = node->next) nodes.push_back(node);
  Common::Error chain = reason;
  // Built from the inside out: first B is put on R, then A on that result.
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    Common::ErrorInfo* copy = (*it)->ops->Clone(*it);
    // One failed copy gives up the whole chain; the caller gets the out-of-memory error and no
    // shortened chain.
    if (copy == nullptr) return Common::Error::OutOfMemory();
    Common::Error head = Common::Error::Adopt(copy);
    head.AddReason(chain);
    chain = head;
  }
  return chain;
}

}  // namespace EnterpriseUpgrade

/*
 * Builds the error for a failed HTTP transfer as one allocated block: a fixed node, then the
 * message text unless it is kept by address, then three NUL-terminated strings. MakeTransferError
 * fills the block and installs kTransferOps, through which GetNumber and GetAnsi later read the
 * properties back by name. The node keeps its strings as references, which GetAnsi resolves
 * against the node.
 */
#include "enterprise/common/http/http_errors.h"

#include <cstring>

#include "core/common/resource/message_table.h"

namespace Http {
namespace {

// The base must stay the first member, because the code casts between a pointer to the header and
// a pointer to this type.
struct TransferErrorNode {
  Common::ErrorInfoText base;
  std::uint64_t requestType;  // text references
  std::uint64_t uri;
  std::uint64_t host;
  std::int64_t port;
  std::int64_t curlResult;
};

const TransferErrorNode* AsNode(const Common::ErrorInfo* node) {
  return reinterpret_cast<const TransferErrorNode*>(node);
}

// An unknown or null name gives 0, the same answer as a stored 0.
std::int64_t GetNumber(const Common::ErrorInfo* node, const char* name) {
  if (!name) return 0;
  if (std::strcmp(name, "port") == 0) return AsNode(node)->port;
  if (std::strcmp(name, "curlResult") == 0) return AsNode(node)->curlResult;
  return 0;
}

const char* GetAnsi(const Common::ErrorInfo* node, const char* name) {
  if (!name) return nullptr;
  std::uint64_t reference = 0;
  if (std::strcmp(name, "requestType") == 0) {
    reference = AsNode(node)->requestType;
  } else if (std::strcmp(name, "uri") == 0) {
    reference = AsNode(node)->uri;
  } else if (std::strcmp(name, "host") == 0) {
    reference = AsNode(node)->host;
  } else {
    return Common::ErrorInfo::GetModule(node, name);
  }
  return static_cast<const char*>(Common::ErrorInfo::ResolveTextReference(node, reference));
}

// CompareParameters in error_comparison.cpp skips the entry after the last comma, so $module is
// not compared there; a new property that should count belongs before it.
const char* GetFieldNames(const Common::ErrorInfo*) { return "requestType,uri,host,port,curlResult,$module"; }

const Common::ErrorInfoOps kTransferOps = {Common::ErrorInfo::Destroy,
                                           Common::ErrorInfo::Clone,
                                           Common::ErrorInfo::GetTextWide,
                                           GetNumber,
                                           GetAnsi,
                                           Common::ErrorInfo::GetWideNone,
                                           GetFieldNames};

}  // namespace

Common::Error MakeTransferError(const TransferErrorDetails& details, const char* curlText,
                                const Common::ErrorLocation& location) {
  const unsigned short* text = GetMessageText(MSG_HTTP_TRANSFER_ERROR);
  // A null or catalogue text is stored by address and takes no room in the block. Other text is
  // copied with its NUL: 3 units need (3 + 1) * 2 = 8 bytes.
  const bool referenced = text == nullptr || Common::ErrorInfo::IsCatalogueText(text);
  std::size_t textUnits = 0;
  if (!referenced)
    while (text[textUnits]) ++textUnits;
  const std::size_t textBytes = referenced ? 0 : (textUnits + 1) * 2;
  const std::string* narrow[] = {&details.requestType, &details.uri, &details.host};
  std::size_t size = sizeof(TransferErrorNode) + textBytes;
  for (const std::string* s : narrow) size += s->size() + 1;
  // InitHeader takes the size as 32 bits, so a larger block is reported as out of memory instead
  // of being truncated.
  Common::ErrorInfo* info = size > 0xFFFFFFFFu ? nullptr : Common::ErrorInfo::AllocateNode(size);
  if (!info) return Common::Error::OutOfMemory();
  Common::ErrorInfo::InitHeader(info, HTTP_ERROR_TRANSFER, &kTransferOps, location, static_cast<std::uint32_t>(size));
  auto* node = reinterpret_cast<TransferErrorNode*>(info);
  auto* block = reinterpret_cast<unsigned char*>(info);
  std::size_t at = sizeof(TransferErrorNode);
  if (referenced) {
    node->base.text = reinterpret_cast<std::uintptr_t>(text);
  } else {
    std::memcpy(block + at, text, textBytes);
    node->base.text = at;
    at += textBytes;
  }
  // These offsets must add up to the size computed above. With 8 bytes of copied text and
  // requestType "GET", requestType starts 8 bytes after the node and uri 12 bytes after it.
  std::uint64_t* references[] = {&node->requestType, &node->uri, &node->host};
  for (int i = 0; i < 3; ++i) {
    std::memcpy(block + at, narrow[i]->c_str(), narrow[i]->size() + 1);
    *references[i] = at;
    at += narrow[i]->size() + 1;
  }
  node->port = details.port;
  node->curlResult = details.curlResult;
  info->count.fetch_add(1);
  Common::Error error = Common::Error::Adopt(info);
  error.AddReason(Common::Error(kCurlResultModule | static_cast<std::uint32_t>(details.curlResult),
                                curlText ? curlText : "", location));
  return error;
}

}  // namespace Http

/*
 * Builds the path errors of FileUtils and the byte blocks of Core::SizedBuffer. MakePathError lays
 * out one memory block: the node, then the message if it has to be copied, then the path. The
 * function table kOps gives the error machinery access to it, with GetWide finding the path again
 * through the offset stored in the node.
 */
#include "enterprise/common/file_utils/file_utils_error.h"

#include <cstring>
#include <new>

#include "enterprise/common/file_utils/sized_buffer.h"

namespace Core {

SizedBuffer SizedBuffer::Allocate(std::uint64_t length) {
  if (length == 0) return SizedBuffer();
  // The trailing parentheses set the bytes to zero.
  return SizedBuffer(boost::shared_array<unsigned char>(new unsigned char[length]()), length);
}

SizedBuffer SizedBuffer::Copy(const void* bytes, std::uint64_t length) {
  SizedBuffer result = Allocate(length);
  // With length 0 the source is not touched and may be null.
  if (length) std::memcpy(result.data.get(), bytes, length);
  return result;
}

}  // namespace Core

namespace FileUtils {
namespace {

// The base has to stay first, because the same address is used as ErrorInfo and as PathErrorNode.
struct PathErrorNode {
  Common::ErrorInfoText base;
  std::uint64_t path;  // text reference
};

const unsigned short* GetWide(const Common::ErrorInfo* node, const char* name) {
  if (!name || std::strcmp(name, "path") != 0) return nullptr;
  return static_cast<const unsigned short*>(
      Common::ErrorInfo::ResolveTextReference(node, reinterpret_cast<const PathErrorNode*>(node)->path));
}

const char* GetFieldNames(const Common::ErrorInfo*) { return "path,$module"; }

const Common::ErrorInfoOps kOps = {Common::ErrorInfo::Destroy,
                                   Common::ErrorInfo::Clone,
                                   Common::ErrorInfo::GetTextWide,
                                   Common::ErrorInfo::GetNumberNone,
                                   Common::ErrorInfo::GetModule,
                                   GetWide,
                                   GetFieldNames};

}  // namespace

Common::Error MakePathError(std::uint32_t code, MessageId message, const Common::ErrorLocation& location,
                            const Common::UString& path) {
  const unsigned short* text = GetMessageText(message);
  // A catalogue text is referred to by its address; other text is copied into the block, since its
  // owner may release it before the error.
  const bool referenced = text == nullptr || Common::ErrorInfo::IsCatalogueText(text);
  std::size_t textUnits = 0;
  if (!referenced)
    while (text[textUnits]) ++textUnits;
  const std::size_t textBytes = referenced ? 0 : (textUnits + 1) * 2;
  // Two bytes per UTF-16 unit plus the terminator: the path /a/b takes 10 bytes.
  const std::size_t pathBytes = (path.size() + 1) * 2;
  const std::size_t size = sizeof(PathErrorNode) + textBytes + pathBytes;
  // The header takes the size as 32 bits, so a larger block is refused rather than cut short.
  Common::ErrorInfo* info = size > 0xFFFFFFFFu ? nullptr : Common::ErrorInfo::AllocateNode(size);
  if (!info) return Common::Error::OutOfMemory();
  Common::ErrorInfo::InitHeader(info, code, &kOps, location, static_cast<std::uint32_t>(size));
  auto* node = reinterpret_cast<PathErrorNode*>(info);
  auto* block = reinterpret_cast<unsigned char*>(info);
  std::size_t at = sizeof(PathErrorNode);
  if (referenced) {
    node->base.text = reinterpret_cast<std::uintptr_t>(text);
  } else {
    std::memcpy(block + at, text, textBytes);
    node->base.text = at;
    at += textBytes;
  }
  std::memcpy(block + at, path.c_str(), pathBytes);
  // An offset from the start of the block, not a pointer.
  node->path = at;
  // Counts the reference that the returned Error takes over.
  info->count.fetch_add(1);
  return Common::Error::Adopt(info);
}

}  // namespace FileUtils

/*
 * Builds a reference-counted error in one allocation: a fixed node, then the texts it refers to.
 * The table kOps lets generic error code reach the added properties by name through GetAnsi and
 * GetWide and learn from GetFieldNames which ones are present. A reference is an offset from the
 * start of the node or, for a message kept elsewhere, its address; 0 marks an absent call or file.
 */
#include "enterprise/common/child_process/child_error.h"

#include <cstring>

namespace ChildProcess {
namespace {

struct ChildErrorNode {
  // Has to stay first, because the node is cast to and from Common::ErrorInfo.
  Common::ErrorInfoText base;
  std::uint64_t cmdline;  // text references, as the message text's
  std::uint64_t libcCall;
  std::uint64_t file;
};

const ChildErrorNode* AsNode(const Common::ErrorInfo* node) { return reinterpret_cast<const ChildErrorNode*>(node); }

const char* GetAnsi(const Common::ErrorInfo* node, const char* name) {
  if (name && std::strcmp(name, "libcCall") == 0)
    return static_cast<const char*>(Common::ErrorInfo::ResolveTextReference(node, AsNode(node)->libcCall));
  // Names that are not an 8-bit property of this node, null included, go on to the module lookup.
  return Common::ErrorInfo::GetModule(node, name);
}

const unsigned short* GetWide(const Common::ErrorInfo* node, const char* name) {
  if (!name) return nullptr;
  std::uint64_t reference = 0;
  if (std::strcmp(name, "cmdline") == 0)
    reference = AsNode(node)->cmdline;
  else if (std::strcmp(name, "file") == 0)
    reference = AsNode(node)->file;
  // An unknown name arrives here with reference 0, just like an absent file.
  return static_cast<const unsigned short*>(Common::ErrorInfo::ResolveTextReference(node, reference));
}

const char* GetFieldNames(const Common::ErrorInfo* node) {
  // The file is tested first because its list includes libcCall, which a node with a file must
  // also have.
  if (AsNode(node)->file) return "cmdline,libcCall,file,$module";
  if (AsNode(node)->libcCall) return "cmdline,libcCall,$module";
  return "cmdline,$module";
}

const Common::ErrorInfoOps kOps = {Common::ErrorInfo::Destroy,
                                   Common::ErrorInfo::Clone,
                                   Common::ErrorInfo::GetTextWide,
                                   Common::ErrorInfo::GetNumberNone,
                                   GetAnsi,
                                   GetWide,
                                   GetFieldNames};

std::size_t WideLength(const unsigned short* text) {
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

Common::Error MakeChildError(std::uint32_t code, const unsigned short* message, const Common::ErrorLocation& location,
                             const Common::UString& cmdline, const char* libcCall, const Common::UString* file) {
  if (code == 0) return Common::Error();
  // A null or catalogue message is kept by pointer; other messages are copied, so the caller's
  // buffer may go away after the return.
  const bool referenced = message == nullptr || Common::ErrorInfo::IsCatalogueText(message);
  // Inline texts: the UTF-16 ones first (they need 2-byte alignment).
  const std::size_t messageBytes = referenced ? 0 : (WideLength(message) + 1) * 2;
  const std::size_t cmdlineBytes = (cmdline.size() + 1) * 2;
  const std::size_t fileBytes = file ? (file->size() + 1) * 2 : 0;
  // The 8-bit text goes last, since an odd length would misalign a UTF-16 text behind it: "ls"
  // takes 6 bytes, "fork" takes 5.
  const std::size_t callBytes = libcCall ? std::strlen(libcCall) + 1 : 0;
  const std::size_t size = sizeof(ChildErrorNode) + messageBytes + cmdlineBytes + fileBytes + callBytes;
  // InitHeader takes a 32-bit size, so a larger node is refused and reported like a failed
  // allocation.
  Common::ErrorInfo* info = size > 0xFFFFFFFFu ? nullptr : Common::ErrorInfo::AllocateNode(size);
  if (!info) return Common::Error::OutOfMemory();
  Common::ErrorInfo::InitHeader(info, code, &kOps, location, static_cast<std::uint32_t>(size));
  auto* node = reinterpret_cast<ChildErrorNode*>(info);
  auto* block = reinterpret_cast<unsigned char*>(info);
  std::size_t at = sizeof(ChildErrorNode);
  // Copies a text to the next free offset and returns where it begins. The calls below must use
  // the byte counts summed into `size`, or the copies would not fit the block.
  auto place = [&](const void* data, std::size_t bytes) {
    std::memcpy(block + at, data, bytes);
    std::uint64_t reference = at;
    at += bytes;
    return reference;
  };
  node->base.text = referenced ? reinterpret_cast<std::uintptr_t>(message) : place(message, messageBytes);
  node->cmdline = place(cmdline.c_str(), cmdlineBytes);
  node->file = file ? place(file->c_str(), fileBytes) : 0;
  node->libcCall = libcCall ? place(libcCall, callBytes) : 0;
  info->count.fetch_add(1);
  return Common::Error::Adopt(info);
}

}  // namespace ChildProcess

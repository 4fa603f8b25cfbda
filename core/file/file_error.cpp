// Errors of failed system calls in the file layer, with the failing paths.
#include <cerrno>
#include <cstring>

#include "core/common/resource/message_table.h"
#include "core/include/file/file.h"

namespace {

// Head of the path kinds: the text reference, then one or two path references.
struct PathNode {
  // Nodes are cast from ErrorInfo to this type, so text has to remain the first member.
  Common::ErrorInfoText text;
  // The one-path kind fills just the first element; the second must not be read for it.
  std::uint64_t paths[2];
};

// A slot holds either an offset into the node or the address of a catalogue string;
// ResolveTextReference turns both into a pointer.
const char* PathAt(const Common::ErrorInfo* node, int index) {
  const auto* p = reinterpret_cast<const PathNode*>(node);
  return static_cast<const char*>(Common::ErrorInfo::ResolveTextReference(node, p->paths[index]));
}

// Names other than "path" go on to GetModule, which serves the "$module" entry of FieldsOnePath.
const char* GetAnsiOnePath(const Common::ErrorInfo* node, const char* name) {
  if (std::strcmp(name, "path") == 0) return PathAt(node, 0);
  return Common::ErrorInfo::GetModule(node, name);
}

const char* GetAnsiTwoPaths(const Common::ErrorInfo* node, const char* name) {
  if (std::strcmp(name, "path1") == 0) return PathAt(node, 0);
  if (std::strcmp(name, "path2") == 0) return PathAt(node, 1);
  return Common::ErrorInfo::GetModule(node, name);
}

// These lists must match the names that the two getters above compare with.
const char* FieldsOnePath(const Common::ErrorInfo*) { return "path,$module"; }
const char* FieldsTwoPaths(const Common::ErrorInfo*) { return "path1,path2,$module"; }

// Paths are narrow strings here, so they are served by the ANSI getter and the wide one has
// nothing to offer.
const Common::ErrorInfoOps kOnePathOps = {
    Common::ErrorInfo::Destroy,
    Common::ErrorInfo::Clone,
    Common::ErrorInfo::GetTextWide,
    Common::ErrorInfo::GetNumberNone,
    GetAnsiOnePath,
    Common::ErrorInfo::GetWideNone,
    FieldsOnePath,
};

const Common::ErrorInfoOps kTwoPathOps = {
    Common::ErrorInfo::Destroy,
    Common::ErrorInfo::Clone,
    Common::ErrorInfo::GetTextWide,
    Common::ErrorInfo::GetNumberNone,
    GetAnsiTwoPaths,
    Common::ErrorInfo::GetWideNone,
    FieldsTwoPaths,
};

// The argument must not be null; MakePathError asks for the length of copied messages only.
std::size_t Utf16Length(const unsigned short* s) {
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// A node of a path kind; texts outside the catalogue are copied behind the
// header (the UTF-16 text first, for its alignment).
Common::Error MakePathError(std::uint32_t code, const unsigned short* message, const char* path1, const char* path2,
                            const Common::ErrorLocation& location) {
  // The second path alone selects the kind, so a caller with a single path must pass it as path1.
  const int count = path2 ? 2 : 1;
  const char* paths[2] = {path1, path2};
  std::size_t size = sizeof(PathNode);
  const bool copyText = message && !Common::ErrorInfo::IsCatalogueText(message);
  // Example: a copied message of 3 units takes 8 bytes and a copied path "/a" takes 3, so the node
  // is sizeof(PathNode) + 11 bytes long.
  const std::size_t textBytes = copyText ? (Utf16Length(message) + 1) * 2 : 0;
  size += textBytes;
  bool copyPath[2] = {false, false};
  std::size_t pathBytes[2] = {0, 0};
  for (int i = 0; i < count; ++i) {
    // A null or catalogue path needs no room, since its address is stored instead of a copy.
    copyPath[i] = paths[i] && !Common::ErrorInfo::IsCatalogueText(paths[i]);
    pathBytes[i] = copyPath[i] ? std::strlen(paths[i]) + 1 : 0;
    size += pathBytes[i];
  }
  Common::ErrorInfo* info = Common::ErrorInfo::AllocateNode(size);
  if (info == nullptr) {
    info = Common::ErrorInfo::OutOfMemory();
    Common::AddRefErrorInfo(info);
    return Common::Error::Adopt(info);
  }
  Common::ErrorInfo::InitHeader(info, code, count == 2 ? &kTwoPathOps : &kOnePathOps, location,
                                static_cast<std::uint32_t>(size));
  auto* node = reinterpret_cast<PathNode*>(info);
  auto* block = reinterpret_cast<unsigned char*>(info);
  // The copies are laid out in the order in which they were sized. In the example above the
  // message starts at sizeof(PathNode) and the path 8 bytes later.
  std::size_t offset = sizeof(PathNode);
  if (copyText) {
    std::memcpy(block + offset, message, textBytes);
    node->text.text = offset;
    offset += textBytes;
  } else {
    // A null message is stored as 0.
    node->text.text = reinterpret_cast<std::uintptr_t>(message);
  }
  for (int i = 0; i < count; ++i) {
    if (copyPath[i]) {
      std::memcpy(block + offset, paths[i], pathBytes[i]);
      node->paths[i] = offset;
      offset += pathBytes[i];
    } else {
      node->paths[i] = reinterpret_cast<std::uintptr_t>(paths[i]);
    }
  }
  Common::AddRefErrorInfo(info);
  return Common::Error::Adopt(info);
}

}  // namespace

// Call this right after the failed system call, while errno still belongs to it. The given code
// and message are defaults, replaced where errno says something more exact.
Common::Error MakePosixFileError(uint32_t code, const unsigned short* message, const char* path1, const char* path2,
                                 Common::ErrorLocation location) {
  // Saved before anything else, as the calls below may change errno.
  const int err = errno;
  switch (err) {
    case EPERM:
    case EACCES:
    case ETXTBSY:
      // A lock held by another process can be reported by fcntl as EACCES, so a failed lock keeps
      // its own code and message.
      if (code != FILE_ERROR_LOCK) {
        code = FILE_ERROR_ACCESS_DENIED;
        message = GetMessageText(MSG_FILE_ACCESS_DENIED);
      }
      break;
    case ENOENT:
      code = FILE_ERROR_NOT_FOUND;
      message = GetMessageText(MSG_FILE_NOT_FOUND);
      break;
    case ENOMEM:
      code = FILE_ERROR_NO_MEMORY;
      message = GetMessageText(MSG_FILE_NO_MEMORY);
      break;
    case EBUSY:
    case ENODEV:
    case ENOMEDIUM:
      code = FILE_ERROR_NOT_READY;
      message = GetMessageText(MSG_FILE_NOT_READY);
      break;
    case EEXIST:
      code = FILE_ERROR_ALREADY_EXISTS;
      message = GetMessageText(MSG_FILE_ALREADY_EXISTS);
      break;
    case ENOSPC:
      code = FILE_ERROR_DISK_FULL;
      message = GetMessageText(MSG_FILE_DISK_FULL);
      break;
    case EROFS:
      code = FILE_ERROR_READ_ONLY;
      message = GetMessageText(MSG_FILE_READ_ONLY);
      break;
    case EOPNOTSUPP:
      code = FILE_ERROR_NOT_SUPPORTED;
      message = GetMessageText(MSG_FILE_NOT_SUPPORTED);
      break;
    // Other values keep what the caller passed: EIO with FILE_ERROR_READ remains a read error.
    default: break;
  }
  Common::Error error;
  // Code 0 is left only when the caller passed 0 and errno is not in the table; error then stays
  // empty until the errno value is added.
  if (code != 0) {
    // A lone path2 is moved to the first place, so it appears as "path" and not as "path2" beside
    // an empty "path1".
    if (path1 == nullptr && path2 == nullptr)
      error = Common::Error(code, message, location);
    else if (path1 == nullptr)
      error = MakePathError(code, message, path2, nullptr, location);
    else
      error = MakePathError(code, message, path1, path2, location);
  }
  // Several errno values share one code above, so the raw number is attached to keep them apart.
  error.AddPosixError(err);
  return error;
}

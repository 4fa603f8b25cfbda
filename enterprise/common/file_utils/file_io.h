#pragma once
// Whole files as owned byte blocks. Paths are UTF-16, absolute or relative to
// the process's current directory; failures are thrown as Common::Error of
// module 0x25E whose reason is the file layer's error.
#include <cstdint>

#include "core/common/ustring.h"
#include "core/include/file/file.h"
#include "enterprise/common/file_utils/sized_buffer.h"

namespace FileUtils {

// The whole content of the file; an empty file gives an empty buffer.
// Files above 2,147,483,647 bytes are refused (0x25E0011).
Core::SizedBuffer ReadBinaryFile(const Common::UString& path);

// Replaces the file's content as one step: the bytes go to a sibling
// temporary file that is synced and renamed over the name, so a crash or a
// full disk leaves the old content or the new one. A new file gets mode 0600;
// a rewritten one keeps its mode and owner. A symbolic link at the name is
// refused (0x25E000A).
void WriteBinaryFile(const Common::UString& path, const void* data, std::uint64_t size);
void WriteBinaryFile(const Common::UString& path, const Core::SizedBuffer& buffer);

// Opens the file for sequential reading; `resolved` receives its absolute
// path. Share flag 0 takes a shared whole-file lock without waiting. The
// caller deletes the file.
si_file* OpenFileI(const Common::UString& path, Common::UString& resolved, bool shared);

}  // namespace FileUtils

#pragma once
// Directory utilities over any implementation of the file-object interfaces.
// Each returns the first error met (empty on success), taken out of the
// object that failed, so the objects are left without a pending error.
#include <cstdint>

#include "core/common/error.h"
#include "core/include/file/dir.h"

// Creates the directory and its missing parents. An existing directory, also
// one that another process creates meanwhile, is success; a file or other
// non-directory where a directory should be fails with 0x40013.
Common::Error CreateDirectoryRecursive(rio_dir* directory);

// Removes the directory's tree depth-first, going on after failures; with
// keepTop only the contents go. The given object is never destroyed. Links
// are removed, never followed, also one that replaced a directory meanwhile.
Common::Error RemoveDirectoryRecursive(rio_dir* directory, bool keepTop);

// Copies the source to its end (a read of 0 bytes) through a buffer of
// bufferSize bytes (0 is refused).
Common::Error SimpleCopyFile(i_file* source, o_file* target, std::uint64_t& copied, std::uint64_t bufferSize);
Common::Error SimpleCopyFile(i_file* source, o_file* target, std::uint64_t bufferSize);

// Requests of the backup and restore processors; the out values are 0 when
// the request fails.
Common::Error GetUnixFileFlags(i_dir* directory, const unsigned short* name, std::uint32_t& flags);
Common::Error GetFileValueByName(o_dir* directory, const unsigned short* name, std::uint32_t& value);
Common::Error SetFileValueByName(o_dir* directory, const unsigned short* name, std::uint32_t value);
Common::Error SetFileValue(file_object* file, std::uint32_t value);

// The request records.
struct UnixFileFlagsRequest {
  std::uint64_t code;  // "GUFL"
  std::uint32_t flags;
};
struct FileValueByNameRequest {
  std::uint64_t code;  // "GMFN" or "SMFN"
  const unsigned short* name;
  std::uint32_t value;
};
struct FileValueRequest {
  std::uint64_t code;  // "SMUF"
  std::uint32_t value;
};

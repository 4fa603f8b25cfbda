// Restores the input, read as chunks, into a private temporary directory
// that is emptied after each run. Each chunk is a type byte, a u32 length
// (little-endian) and that many payload bytes (fewer for the last one).
// Device nodes are never made: mknod fails for the whole process.
#include <errno.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/file/utils.h"
#include "tests/core/common/syscall_filter.h"
#include "tests/core/common/temp_base.h"
#include "tests/core/file/backup_peers.h"

namespace {

std::string g_directory;

void RemoveDirectory() {
  posix_dir directory(g_directory);
  static_cast<void>(RemoveDirectoryRecursive(&directory, false));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!DenySyscalls({{__NR_mknod, EPERM}, {__NR_mknodat, EPERM}})) {
    std::perror("seccomp");
    abort();
  }
  std::string pattern = TempBase() + "/fuzz_restore.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    abort();
  }
  g_directory = pattern;
  atexit(RemoveDirectory);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Chunk> chunks;
  size_t at = 0;
  while (at + 5 <= size) {
    const uint8_t type = data[at];
    const uint32_t length = uint32_t(data[at + 1]) | uint32_t(data[at + 2]) << 8 | uint32_t(data[at + 3]) << 16 |
                            uint32_t(data[at + 4]) << 24;
    at += 5;
    const size_t take = length < size - at ? length : size - at;
    chunks.push_back({type, std::string(reinterpret_cast<const char*>(data + at), take)});
    at += take;
  }
  posix_dir directory(g_directory);
  static_cast<void>(Restore(directory, "item", std::move(chunks)));
  static_cast<void>(RemoveDirectoryRecursive(&directory, true));
  return 0;
}

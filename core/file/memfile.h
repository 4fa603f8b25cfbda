#pragma once
// A read-write random-access file whose contents live in memory (at most
// 1 GiB). Writers produce a document through the file interfaces and hand
// the bytes on through GetData.
#include <cstdint>

#include "core/include/file/file.h"

namespace Common {

class MemoryFile : public rio_file {
 public:
  // The contents, followed by one zero byte that is not part of them; null
  // when empty. Valid until the next Write or Truncate.
  virtual const void* GetData() = 0;
};

// The contents never grow beyond this.
inline constexpr std::uint64_t kMemoryFileLimit = 0x40000000;

}  // namespace Common

// A new empty memory file; the caller owns it.
Common::MemoryFile* CreateMemoryFile();

#pragma once
// The core's process-wide start-up state.
#include <cstdint>
#include <memory>

#include "core/common/noncopyable.h"
#include "core/common/ustring.h"
#include "enterprise/common/file_utils/sized_buffer.h"

namespace Security {

void InitializeCore(std::uint64_t tag);
// True once a non-zero tag is stored.
bool IsCoreInitialized();
Core::SizedBuffer RandBytes(std::uint64_t length);

namespace Detail {

class PosixSharedContext : public Common::NonCopyable {
 public:
  PosixSharedContext();
  virtual ~PosixSharedContext();

  std::uint32_t userId;
  std::uint32_t groupId;
  std::uint32_t mode;  // 58 for root, else 2
  Common::UString userName;
  Common::UString contextName;  // "security-posix-uid-<uid>"
};

// Builds the process's context once, under its own lock.
void EnsureSharedContext();
std::shared_ptr<PosixSharedContext> GetSharedContext();

}  // namespace Detail

// The password database's name of the user id; 0x26A000F when none.
Common::UString ResolveUserName(std::uint32_t userId);

}  // namespace Security

/*
 * Starts the core through its status-returning entry point and turns a failure, fetched as a
 * serialised block, into an error chain.
 */
#include "enterprise/common/security/client/init.h"

#include "enterprise/common/security/core/impl/security_error.h"
#include "enterprise/common/security/core/security_core.h"

namespace Security {

Common::Error Initialize(const Common::ErrorLocation& caller) {
  if (SecurityCoreInitialize(caller.id, 0) == 0) return Common::Error();
  unsigned char* blob = nullptr;
  std::uint32_t size = 0;
  SecurityCoreGetLastError(&blob, &size);
  // A failure without a block must still yield an error, since an empty one reads as success.
  if (!blob)
    return MakeSecurityError(SECURITY_CLIENT_ERROR_INVALID_RESULT, MSG_SECURITY_INVALID_CORE_RESULT,
                             SECURITY_LOCATION("client/init", "Initialize", 34));
  // Takes over the block, so that it is freed with delete[] on leaving.
  std::unique_ptr<unsigned char[]> owned(blob);
  return Common::DeserializeErrorChain(owned.get(), size);
}

}  // namespace Security

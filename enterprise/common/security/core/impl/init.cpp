/*
 * Brings up the process-wide crypto state once and answers whether that has happened. A non-zero
 * tag marks a finished start. It is written and read under one lock, so a thread that asks during
 * the start waits for its end.
 */
#include <cstdio>

#include "core/common/recursive_lock.h"
#include "enterprise/common/security/core/impl/crypto_binding.h"
#include "enterprise/common/security/core/impl/scrambler_session.h"
#include "enterprise/common/security/core/impl/security_core_impl.h"
#include "enterprise/common/security/core/impl/security_error.h"

namespace Security {
namespace {

Common::RecursiveLock g_initLock;
std::uint64_t g_tag = 0;  // guarded by g_initLock

std::string HexTag(std::uint64_t tag) {
  // The longest text is 0x, 16 digits and the terminator, 19 characters; 255 gives 0xff.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(tag));
  return text;
}

}  // namespace

void InitializeCore(std::uint64_t tag) {
  Common::RecursiveLockGuard guard(g_initLock);
  if (g_tag != 0)
    throw MakeSecurityError(SECURITY_ERROR_ALREADY_INITIALIZED, MSG_SECURITY_ALREADY_INITIALIZED,
                            SECURITY_LOCATION("core/impl/init", "InitializeCore", 38), {HexTag(tag), HexTag(g_tag)});
  Crypto().OPENSSL_init_crypto(kCryptoInitAddAll, nullptr);
  Detail::EnsureSharedContext();
  Scrambler::Impl::SetSessionalStorage(std::make_shared<Scrambler::Impl::SessionalStorage>());
  // Set last: if a step above throws, the tag stays 0 and the start can be tried again.
  g_tag = tag;
}

bool IsCoreInitialized() {
  Common::RecursiveLockGuard guard(g_initLock);
  return g_tag != 0;
}

}  // namespace Security

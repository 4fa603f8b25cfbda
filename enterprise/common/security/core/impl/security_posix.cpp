/*
 * Finds out which user the process runs as and keeps the answer in one shared context.
 * EnsureSharedContext builds it once, looking the user name up in the password database, and
 * GetSharedContext hands out that same object. Until EnsureSharedContext has succeeded,
 * GetSharedContext returns an empty pointer.
 */
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/common/number_text.h"
#include "core/common/recursive_lock.h"
#include "core/common/resource/message_table.h"
#include "core/common/text_conversion.h"
#include "enterprise/common/security/core/impl/security_core_impl.h"
#include "enterprise/common/security/core/impl/security_error.h"

namespace Security {
namespace {

// A sysconf answer above this is discarded, and doubling stops once a buffer above it has been
// tried. From 0x4000 the last size tried is thus 0x200000.
constexpr long kLargestLookupBuffer = 0x100000;

Common::RecursiveLock g_contextLock;
std::shared_ptr<Detail::PosixSharedContext> g_context;  // guarded by g_contextLock

}  // namespace

Common::UString ResolveUserName(std::uint32_t userId) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size < 1 || size > kLargestLookupBuffer) size = 0x4000;
  struct passwd entry = {};
  struct passwd* found = nullptr;
  std::unique_ptr<char[]> buffer;
  int result;
  for (;;) {
    buffer.reset(new char[static_cast<std::size_t>(size)]);
    result = getpwuid_r(userId, &entry, buffer.get(), static_cast<std::size_t>(size), &found);
    if (result != ERANGE || size > kLargestLookupBuffer) break;
    size *= 2;
  }
  // A zero result with no entry means that the user is unknown; getpwuid_r returns real failures
  // as an error number, which is then added to the error.
  if (result != 0 || found == nullptr) {
    Common::Error error = MakeSecurityError(SECURITY_ERROR_UNKNOWN_USER, MSG_SECURITY_CANNOT_RESOLVE_USER,
                                            SECURITY_LOCATION("core/impl/security_posix", "PosixSharedContext", 34),
                                            {std::to_string(userId)});
    if (result != 0) error.AddPosixErrorAt(result, SECURITY_LOCATION("core/impl/posix_utils", "ResolveUserName", 119));
    throw error;
  }
  Common::UString name;
  // pw_name points into buffer, so the name must be converted before buffer goes out of scope.
  Utf8ToUtf16(name, entry.pw_name, kUpToNul);
  return name;
}

namespace Detail {

// The later initialisers read userId, so the class must declare it ahead of mode, userName and
// contextName.
PosixSharedContext::PosixSharedContext()
    : userId(static_cast<std::uint32_t>(getuid())),
      groupId(static_cast<std::uint32_t>(getgid())),
      mode(userId == 0 ? 58 : 2),
      userName(ResolveUserName(userId)),
      contextName(SubstituteArgs16(GetMessageText(MSG_SECURITY_POSIX_CONTEXT_NAME),
                                   {ToUtf16(std::to_string(userId).c_str())})) {}

PosixSharedContext::~PosixSharedContext() = default;

void EnsureSharedContext() {
  Common::RecursiveLockGuard guard(g_contextLock);
  // If the constructor throws, g_context stays empty and the next call tries again.
  if (!g_context) g_context = std::make_shared<PosixSharedContext>();
}

std::shared_ptr<PosixSharedContext> GetSharedContext() {
  Common::RecursiveLockGuard guard(g_contextLock);
  return g_context;
}

}  // namespace Detail
}  // namespace Security

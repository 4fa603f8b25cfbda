#pragma once
// The "ProcessResult" error: how the upgrade tool ended, as the properties
// "ExitCode" (8-bit, decimal) and "Stderr" (UTF-16).
#include <cstdint>

#include "core/common/error.h"
#include "core/common/ustring.h"

namespace EnterpriseUpgrade {

Common::Error MakeProcessResultError(std::int64_t exitCode, const Common::UString& standardError,
                                     const Common::ErrorLocation& location);

// A copy of `error` whose innermost node has `reason` as its reason; the
// nodes of `error` are copied, never changed, as others may share them.
Common::Error AppendInnermostReason(const Common::Error& error, const Common::Error& reason);

}  // namespace EnterpriseUpgrade

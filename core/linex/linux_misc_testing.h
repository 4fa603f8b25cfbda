#pragma once
// Seams for tests only: the account lookup and the clock of the user cache.
#include <cstdint>
#include <ctime>

#include "core/linex/linux_misc.h"

using UserLookupFn = bool (*)(std::uint32_t uid, UserAccountInfo& out);
using ClockFn = std::time_t (*)();

// Null restores the system's own.
void SetUserLookupForTesting(UserLookupFn fn);
void SetClockForTesting(ClockFn fn);

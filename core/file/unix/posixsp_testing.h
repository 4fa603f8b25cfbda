// Test seam of directory notification.
#pragma once

#include <cstdint>

// Called by the polling thread with each wait it computed (milliseconds);
// the polling thread then waits for the returned number of milliseconds
// instead. Null restores the computed waits.
using NotificationWaitHook = int64_t (*)(int64_t computedMilliseconds);
void SetNotificationWaitHookForTesting(NotificationWaitHook hook);

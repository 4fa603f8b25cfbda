/*
 * Maps the mutex class straight onto a recursive pthread mutex, so a thread that locks it twice
 * must unlock it twice.
 */
#include "core/common/assert.h"
#include "core/common/mutex.h"
#include "core/common/unix/sync_unix.h"

namespace Common {

void Mutex::Init() { Detail::InitRecursiveMutex(handle); }

void Mutex::Destroy() { pthread_mutex_destroy(&handle); }

void Mutex::Lock() { pthread_mutex_lock(&handle); }

void Mutex::Unlock() {
  // pthreads returns EPERM here when the calling thread isn't the owner.
  int ret = pthread_mutex_unlock(&handle);
  if (ret != 0)
    AssertFailed("ret == 0 && \"Probably unlock from non-owner thread!\"", "core/common/unix/mutex_unix", 51);
}

}  // namespace Common

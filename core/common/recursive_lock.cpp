/*
 * A thread takes a ticket by raising count: zero before means the lock was free, the owner's own
 * id means nesting, and anything else waits on a semaphore. Unlock posts once when others remain
 * counted. After the destructor sets closing, each Lock also tries to drop the semaphore.
 */
#include "core/common/recursive_lock.h"

#include <cerrno>
#include <new>
#include <thread>

namespace Common {

static_assert(std::atomic<pthread_t>::is_always_lock_free);
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

RecursiveLock::~RecursiveLock() {
  Lock();
  closing.store(true);
  ReleaseSemaphoreIfIdle();
  Unlock();
}

void RecursiveLock::Lock() noexcept {
  const pthread_t self = pthread_self();
  if (count.fetch_add(1) != 0) {
    if (pthread_equal(owner.load(), self)) {
      ++recursion;
      if (closing.load()) ReleaseSemaphoreIfIdle();
      return;
    }
    sem_t* sem = GetSemaphore();
    while (sem_wait(sem) != 0) {
      // Interrupted (or a transient failure): the post is still ours to take.
    }
  }
  recursion = 1;
  owner.store(self);
  if (closing.load()) ReleaseSemaphoreIfIdle();
}

void RecursiveLock::Unlock() noexcept {
  if (--recursion > 0) {
    count.fetch_sub(1);
    return;
  }
  // Cleared before count drops: after that another thread may already have stored its own id,
  // which a later clear would wipe out.
  owner.store(0);
  if (count.fetch_sub(1) > 1) sem_post(GetSemaphore());
}

sem_t* RecursiveLock::GetSemaphore() noexcept {
  for (;;) {
    sem_t* current = semaphore.load();
    if (current == TearingDown()) {
      std::this_thread::yield();
      continue;
    }
    if (current) return current;
    sem_t* made = new (std::nothrow) sem_t;
    if (!made || sem_init(made, 0, 0) != 0) {
      delete made;
      std::this_thread::yield();
      continue;
    }
    sem_t* expected = nullptr;
    if (semaphore.compare_exchange_strong(expected, made)) return made;
    sem_destroy(made);
    delete made;
  }
}

// Called by the owner: drops the semaphore unless someone else is waiting.
void RecursiveLock::ReleaseSemaphoreIfIdle() noexcept {
  // The marker goes in before count is read. A waiter counts itself first, so it is either seen
  // here or spins in GetSemaphore until the marker goes. With recursion 2 and one waiter, count is
  // 3 and the semaphore is put back.
  sem_t* old = semaphore.exchange(TearingDown());
  if (recursion < count.load()) {
    semaphore.store(old);
    return;
  }
  semaphore.store(nullptr);
  if (old) {
    sem_destroy(old);
    delete old;
  }
}

}  // namespace Common

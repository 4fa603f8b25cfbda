#include "core/common/recursive_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace {

// A lock in zero-filled storage, as a static lock is before any constructor.
struct ZeroFilledLock {
  alignas(Common::RecursiveLock) unsigned char storage[sizeof(Common::RecursiveLock)];
  ZeroFilledLock() { std::memset(storage, 0, sizeof storage); }
  Common::RecursiveLock& operator*() { return *std::launder(reinterpret_cast<Common::RecursiveLock*>(storage)); }
};

// Threads that each take the lock `rounds` times around a non-atomic
// counter: the total shows whether the lock serialised them.
long Hammer(Common::RecursiveLock& lock, int threads, int rounds) {
  long counter = 0;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        lock.Lock();
        lock.Lock();  // nested
        long seen = counter;
        std::this_thread::yield();
        counter = seen + 1;
        lock.Unlock();
        lock.Unlock();
      }
    });
  for (auto& th : pool) th.join();
  return counter;
}

TEST(RecursiveLock, ZeroFilledLockNestsWithoutSemaphore) {
  ZeroFilledLock z;
  Common::RecursiveLock& lock = *z;
  lock.Lock();
  lock.Lock();
  lock.Lock();
  EXPECT_EQ(lock.recursion, 3);
  EXPECT_EQ(lock.count.load(), 3);
  lock.Unlock();
  lock.Unlock();
  lock.Unlock();
  EXPECT_EQ(lock.count.load(), 0);
  EXPECT_EQ(lock.owner.load(), pthread_t(0));
  // Never contended: no semaphore was made.
  EXPECT_EQ(lock.semaphore.load(), nullptr);
}

TEST(RecursiveLock, WaiterGetsLockOnlyAfterLastNestedUnlock) {
  Common::RecursiveLock lock;
  lock.Lock();
  lock.Lock();
  lock.Lock();
  std::atomic<int> unlocks{0};
  std::atomic<int> seenByWaiter{-1};
  std::thread waiter([&] {
    lock.Lock();
    seenByWaiter = unlocks.load();
    lock.Unlock();
  });
  while (lock.count.load() < 4) std::this_thread::yield();  // the waiter is queued
  for (int i = 0; i < 3; ++i) {
    if (i == 2) unlocks = 3;
    lock.Unlock();
    if (i == 2) break;
    // A nested unlock hands nothing to the waiter: the lock stays this
    // thread's and its semaphore is not posted, whenever the waiter runs.
    EXPECT_TRUE(pthread_equal(lock.owner.load(), pthread_self()));
    int posted = 0;
    if (sem_t* semaphore = lock.semaphore.load()) {
      EXPECT_EQ(sem_getvalue(semaphore, &posted), 0);
    }
    EXPECT_EQ(posted, 0);
  }
  waiter.join();
  EXPECT_EQ(seenByWaiter.load(), 3);
  EXPECT_EQ(lock.count.load(), 0);
}

TEST(RecursiveLock, SerialisesContendedThreads) {
  ZeroFilledLock z;
  EXPECT_EQ(Hammer(*z, 8, 2000), 8 * 2000);
  (*z).~RecursiveLock();  // as at exit: the idle lock gives its semaphore back
  EXPECT_EQ((*z).semaphore.load(), nullptr);
}

TEST(RecursiveLock, WorksAfterDestructorAndDropsSemaphoreWhenIdle) {
  ZeroFilledLock z;
  Common::RecursiveLock& lock = *z;
  EXPECT_EQ(Hammer(lock, 4, 500), 4 * 500);  // makes a semaphore
  lock.~RecursiveLock();
  EXPECT_TRUE(lock.closing.load());
  EXPECT_EQ(lock.semaphore.load(), nullptr);
  // Still a working lock; each time it becomes idle its semaphore goes again.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(Hammer(lock, 4, 500), 4 * 500);
    lock.Lock();
    lock.Unlock();
    EXPECT_EQ(lock.semaphore.load(), nullptr) << "round " << round;
    EXPECT_EQ(lock.count.load(), 0);
  }
}

}  // namespace

#pragma once
// A recursive lock for objects that live from program start to program end.
// A zero-filled object is an unlocked lock, so static locks need no
// constructor run, and the lock keeps working after its exit-time destructor
// (later exit hooks still take it). Uncontended use costs one atomic add and
// one atomic subtract; a semaphore is made only at the first contention.
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>

namespace Common {

struct RecursiveLock {
  std::atomic<std::int64_t> count{0};      // holds plus waits
  std::int64_t recursion = 0;              // nesting depth of the owner
  std::atomic<pthread_t> owner{0};         // 0 when free
  std::atomic<sem_t*> semaphore{nullptr};  // kTearingDown while being torn down
  std::atomic<bool> closing{false};        // set by the destructor

  constexpr RecursiveLock() noexcept = default;
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;
  ~RecursiveLock();

  void Lock() noexcept;
  void Unlock() noexcept;

  static sem_t* TearingDown() noexcept { return reinterpret_cast<sem_t*>(~std::uintptr_t{0}); }

 private:
  sem_t* GetSemaphore() noexcept;
  void ReleaseSemaphoreIfIdle() noexcept;
};

// Holds a RecursiveLock for a scope.
class RecursiveLockGuard {
 public:
  explicit RecursiveLockGuard(RecursiveLock& lock) noexcept : m_lock(lock) { m_lock.Lock(); }
  ~RecursiveLockGuard() { m_lock.Unlock(); }
  RecursiveLockGuard(const RecursiveLockGuard&) = delete;
  RecursiveLockGuard& operator=(const RecursiveLockGuard&) = delete;

 private:
  RecursiveLock& m_lock;
};

}  // namespace Common

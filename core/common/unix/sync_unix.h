#pragma once
// Pieces shared by the event and thread implementations.
#include <pthread.h>
#include <time.h>

#include <cstdint>
#include <cstring>

namespace Common::Detail {

// A recursive mutex made without an attribute object.
inline void InitRecursiveMutex(pthread_mutex_t& m) {
  static const pthread_mutex_t kRecursive = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
  std::memcpy(&m, &kRecursive, sizeof m);
}

// Condition variables measure deadlines on the monotonic clock, so clock
// changes neither stretch nor cut a timed wait.
inline void InitMonotonicCond(pthread_cond_t& cond) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&cond, &attr);
  pthread_condattr_destroy(&attr);
}

// Holds a mutex for a scope. A thread cancelled inside a condition wait
// comes back holding the mutex and unwinds: the unlock must happen then too.
class ScopedLock {
 public:
  explicit ScopedLock(pthread_mutex_t& m) : m_(m) { pthread_mutex_lock(&m_); }
  ~ScopedLock() { pthread_mutex_unlock(&m_); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  pthread_mutex_t& m_;
};

inline timespec DeadlineAfter(std::uint32_t milliseconds) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  now.tv_sec += milliseconds / 1000;
  now.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (now.tv_nsec >= 1000000000L) {
    now.tv_sec += 1;
    now.tv_nsec -= 1000000000L;
  }
  return now;
}

}  // namespace Common::Detail

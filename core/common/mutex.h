#pragma once
// A recursive POSIX mutex as a plain record: Init before use, Destroy after.
#include <pthread.h>

namespace Common {

struct Mutex {
  pthread_mutex_t handle;

  void Init();
  void Destroy();
  void Lock();
  // An unlock by a thread that does not own the mutex is reported.
  void Unlock();
};

}  // namespace Common

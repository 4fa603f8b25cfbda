#pragma once
// Waiting until another thread of this process has gone to sleep in a
// blocking call: a thread parked on a condition variable sleeps in futex(2),
// and the kernel shows the call in /proc/self/task/<tid>/syscall.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

inline pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Returns once thread `tid` sleeps in futex(2); no time limit.
inline void WaitUntilAsleepInFutex(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  const std::string futex = std::to_string(SYS_futex) + " ";
  for (;;) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    if (line.rfind(futex, 0) == 0) return;
    std::this_thread::yield();
  }
}

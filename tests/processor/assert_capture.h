#pragma once
// Collects the assertion reports of the code under test through the
// assertion policy: only the event hook is on, so nothing reaches the
// screen and no stack is walked.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/assert.h"
#include "core/common/log_dispatch.h"

class AssertCapture {
 public:
  AssertCapture() {
    // Read at the process's first report; every test sets it before that.
    setenv("ZORVANI_SAFE_ASSERT", "event", 1);
    std::lock_guard<std::mutex> lock(Mutex());
    Reports().clear();
    SetAssertLogHook(Hook);
  }
  ~AssertCapture() { SetAssertLogHook(LogMessageA); }
  AssertCapture(const AssertCapture&) = delete;
  AssertCapture& operator=(const AssertCapture&) = delete;

  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(Mutex());
    std::vector<std::string> out;
    out.swap(Reports());
    return out;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string>& Reports() {
    static std::vector<std::string> reports;
    return reports;
  }
  static void Hook(int, int, std::uint32_t, const char* text) {
    if (!text || std::strncmp(text, "Assertion failed: ", 18) != 0) return;
    std::lock_guard<std::mutex> lock(Mutex());
    Reports().push_back(text);
  }
};

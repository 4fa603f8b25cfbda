#include "core/common/assert.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/common/log_dispatch.h"
#include "core/common/stack_trace.h"
#include "core/linex/linux_misc.h"

namespace {

enum : std::int64_t {
  kBreak = 0x1,
  kDebug = 0x2,
  kLog = 0x4,
  kEvent = 0x8,
  kMsgBox = 0x10,
  kAbort = 0x20,
  kStack = 0x40,
  kOff = -1,
};

enum : std::int64_t { kOutStdout = -1, kOutStderr = -2, kOutFile = -3 };

struct Policy {
  std::int64_t mask = kDebug | kLog | kEvent | kStack;
  std::int64_t output = kOutStderr;
  std::FILE* file = nullptr;
};

Policy g_policy;
std::once_flag g_policyOnce;
constinit std::atomic<AssertLogHook> g_hook{&LogMessageA};

void CloseAssertLog() {
  if (g_policy.file) {
    std::FILE* f = g_policy.file;
    g_policy.file = nullptr;
    g_policy.output = kOutStderr;
    SafeFclose(f);
  }
}

void SetUpOutput() {
  const char* target = std::getenv("ZORVANI_SAFE_ASSERT_LOGFILE");
  if (!target) return;
  if (std::strcmp(target, "stdout") == 0) {
    g_policy.output = kOutStdout;
  } else if (std::strcmp(target, "stderr") == 0) {
    g_policy.output = kOutStderr;
  } else if (!g_policy.file) {
    if (std::FILE* f = std::fopen(target, "a")) {
      g_policy.file = f;
      g_policy.output = kOutFile;
      std::atexit(CloseAssertLog);
    }
  }
}

void SetUpPolicy() {
  const char* value = std::getenv("ZORVANI_SAFE_ASSERT");
  if (!value || !*value) return;

  // Number form: hexadecimal, after a "0x" wherever it stands.
  const char* digits = value;
  if (std::strstr(value, "0x") || std::strstr(value, "0X")) digits = value + 2;
  char* end = nullptr;
  long number = std::strtol(digits, &end, 16);
  if (end != digits && *end == '\0' && number != 0) {
    g_policy.mask = number;
    if (number & kLog) SetUpOutput();
    return;
  }

  // Word form; a word outside the list switches reporting off.
  char words[128];
  std::strncpy(words, value, sizeof words - 1);
  words[sizeof words - 1] = '\0';
  static const struct {
    const char* word;
    std::int64_t bit;
  } kWords[] = {{"break", kBreak},   {"debug", kDebug}, {"log", kLog},    {"event", kEvent},
                {"msgbox", kMsgBox}, {"abort", kAbort}, {"stack", kStack}};
  std::int64_t mask = 0;
  bool off = false;
  bool log = false;
  char* save = nullptr;
  for (char* w = strtok_r(words, " ", &save); w; w = strtok_r(nullptr, " ", &save)) {
    bool known = false;
    for (const auto& k : kWords) {
      if (std::strcmp(w, k.word) == 0) {
        mask |= k.bit;
        known = true;
        if (k.bit == kLog) log = true;
      }
    }
    if (!known) off = true;
  }
  g_policy.mask = off ? kOff : mask;
  if (log && !off) SetUpOutput();
}

void Write(const char* text) {
  std::FILE* out = nullptr;
  switch (g_policy.output) {
    case kOutStdout: out = stdout; break;
    case kOutStderr: out = stderr; break;
    default: out = g_policy.file; break;
  }
  if (!out) return;
  std::fputs(text, out);
  std::fputc('\n', out);
  std::fflush(out);
}

void Break() { std::raise(SIGTRAP); }

struct StackWalk {
  std::int64_t mask;
  char* copy;
  std::vector<char> collected;
};

bool OnFrame(std::uint32_t index, const char* line, void* data) {
  auto* walk = static_cast<StackWalk*>(data);
  if (index < 2) return true;
  if (walk->mask & kDebug) {
    std::strncpy(walk->copy, line, 539);
    walk->copy[539] = '\0';
  }
  if (walk->mask & kLog) Write(line);
  if (walk->mask & kEvent) {
    if (walk->collected.empty()) {
      walk->collected.reserve(1024);
    } else {
      walk->collected.back() = '\n';
    }
    const std::size_t need = walk->collected.size() + std::strlen(line) + 1;
    if (need > walk->collected.capacity()) walk->collected.reserve((need + 1023) / 1024 * 1024);
    walk->collected.insert(walk->collected.end(), line, line + std::strlen(line));
    walk->collected.push_back('\0');
  }
  return true;
}

}  // namespace

void SetAssertLogHook(AssertLogHook hook) { g_hook.store(hook); }

bool IsDebuggerAttached() {
  int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1025];
  ssize_t n = ::read(fd, buf, 1024);
  SafeClose(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  const char* p = std::strstr(buf, "TracerPid:");
  if (!p) return false;
  p += std::strlen("TracerPid:");
  char* end = nullptr;
  long pid = std::strtol(p, &end, 10);
  return end != p && pid != 0;
}

bool SafeAssert(const char* expression, const char* file, std::uint64_t line, const char* text) {
  std::call_once(g_policyOnce, SetUpPolicy);
  const std::int64_t mask = g_policy.mask;
  if (mask == kOff) return false;

  // Kept so that a debugger can show the last report.
  char copy[540] = {0};
  if (text) {
    if (mask & kDebug) {
      std::strncpy(copy, text, 539);
      copy[539] = '\0';
    }
    if (mask & kLog) Write(text);
    if (mask & kEvent) {
      if (AssertLogHook hook = g_hook.load()) hook(5, 0, 27, text);
    }
  }

  if ((mask & kStack) && (mask & (kDebug | kLog | kEvent))) {
    StackWalk walk{mask, copy, {}};
    EnumerateStackFrames(StackFramesRequest{32, OnFrame, &walk});
    if ((mask & kEvent) && !walk.collected.empty()) {
      if (AssertLogHook hook = g_hook.load()) hook(5, 0, 27, walk.collected.data());
    }
  }
  asm volatile("" : : "r"(copy) : "memory");

  if ((mask & kMsgBox) && expression) {
    if (IsDebuggerAttached()) {
      Break();
      return false;
    }
  } else if (mask & kBreak) {
    if (IsDebuggerAttached()) {
      Break();
      return false;
    }
  }
  if (mask & kAbort) std::abort();
  (void)file;
  (void)line;
  return true;
}

bool AssertFailed(const char* expression, const char* file, std::uint32_t line) {
  char text[540];
  int n = std::snprintf(text, sizeof text, "Assertion failed: %s, file %s, line %d", expression ? expression : "(null)",
                        file ? file : "(null)", static_cast<int>(line));
  return SafeAssert(expression, file, line, n < 0 ? nullptr : text);
}

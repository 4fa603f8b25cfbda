#include "products/pondrel/install/msi/linux_install/newt_start.h"

#include <newt.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdio>

#include "products/pondrel/install/msi/linux_install/runtime_libraries.h"

namespace {

using ExitErrorHook = void (*)(const char*, va_list);

// slang's variable: called with the text of a fatal error right before the
// library exits; a hook that does not return keeps the process.
constexpr const char kExitErrorHookName[] = "SLang_Exit_Error_Hook";

jmp_buf refused;
char refusal[1024];

// Called from C frames only (newt, slang), and leaves them with longjmp:
// nothing of C++ is unwound on the way.
void OnLibraryExit(const char* format, va_list args) {
  vsnprintf(refusal, sizeof refusal, format != nullptr ? format : "", args);
  longjmp(refused, 1);
}

// Standard error goes to a memory file while the library starts.
class CapturedStandardError {
 public:
  CapturedStandardError() {
    fflush(stderr);
    capture_ = memfd_create("newt-start", MFD_CLOEXEC);
    saved_ = capture_ >= 0 ? dup(STDERR_FILENO) : -1;
    if (saved_ >= 0 && dup2(capture_, STDERR_FILENO) < 0) {
      close(saved_);
      saved_ = -1;
    }
  }
  ~CapturedStandardError() { Restore(); }
  CapturedStandardError(const CapturedStandardError&) = delete;
  CapturedStandardError& operator=(const CapturedStandardError&) = delete;

  // Puts standard error back and returns what was written meanwhile.
  std::string Restore() {
    std::string text;
    if (saved_ >= 0) {
      fflush(stderr);
      dup2(saved_, STDERR_FILENO);
      close(saved_);
      saved_ = -1;
      char block[512];
      for (off_t at = 0;;) {
        const ssize_t got = pread(capture_, block, sizeof block, at);
        if (got <= 0) break;
        text.append(block, static_cast<size_t>(got));
        at += got;
      }
    }
    if (capture_ >= 0) close(capture_);
    capture_ = -1;
    return text;
  }

 private:
  int capture_ = -1;
  int saved_ = -1;
};

// setjmp's frame holds nothing that needs unwinding.
int InitOrCatchExit(ExitErrorHook* hook) {
  if (hook != nullptr) *hook = OnLibraryExit;
  if (setjmp(refused) != 0) return -1;
  return newtInit();
}

}  // namespace

bool StartNewtScreen(std::string& reason) {
  auto* hook = static_cast<ExitErrorHook*>(FindSymbol(kExitErrorHookName));
  // The hook the library had goes back once the start is over.
  const ExitErrorHook previous = hook != nullptr ? *hook : nullptr;
  refusal[0] = 0;
  CapturedStandardError capture;
  const int result = InitOrCatchExit(hook);
  if (hook != nullptr) *hook = previous;
  reason = capture.Restore() + refusal;
  if (result == 0) {
    // Words of a library that did start are still the user's to see.
    if (!reason.empty()) fputs(reason.c_str(), stderr);
    reason.clear();
    return true;
  }
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) reason.pop_back();
  return false;
}

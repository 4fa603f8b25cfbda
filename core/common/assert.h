#pragma once
// Failed internal checks. What a report does (console or log-file copy, stack
// trace, debugger break, abort) is fixed once per process by the environment
// variable ZORVANI_SAFE_ASSERT; by default the report line and a stack trace
// go to standard error and execution goes on.
#include <cstdint>

// Receives the "event" reports: level 5, module 0, message id 27.
using AssertLogHook = void (*)(int level, int module, std::uint32_t messageId, const char* text);

// Formats "Assertion failed: %s, file %s, line %d" and applies the policy.
// Returns false when reporting is off or after a debugger break.
bool AssertFailed(const char* expression, const char* file, std::uint32_t line);
// Applies the policy to a report text (null: no text to copy or print).
bool SafeAssert(const char* expression, const char* file, std::uint64_t line, const char* text);
// True when /proc/self/status names a tracer.
bool IsDebuggerAttached();
// The hook of the "event" bit; LogMessageA until changed.
void SetAssertLogHook(AssertLogHook hook);

// Reports `expr` at `file`/`line` when it is false; the value of the whole
// expression is whether `expr` held.
#define DORNICK_ASSERT_AT(expr, file, line) ((expr) ? true : (AssertFailed(#expr, (file), (line)), false))

#pragma once
// The program's own path, path joining and the stack trace as text lines.
#include <cstdint>
#include <string>

#include "core/common/ustring.h"

// Applies `relative` to `path` in place: a leading '/' restarts at "/",
// empty and "." components are skipped, ".." drops the last component.
void CombinePath(std::string& path, const char* relative);

// Absolute path of the program file, or "" when it cannot be told.
std::string GetProgramPath();
// The same path as UTF-16: bytes below 0x80 as they are, others as U+F800 + b.
Common::UString GetProgramPathW();

struct StackFramesRequest {
  std::uint32_t maxFrames;
  // Called per frame in order from 0; returning false stops the walk.
  bool (*callback)(std::uint32_t index, const char* line, void* userData);
  void* userData;
};
// Returns false when no frame could be captured, else the last callback result.
bool EnumerateStackFrames(const StackFramesRequest& request);

// One line of backtrace_symbols(3) in the form the stack trace hands on.
std::string FormatStackFrameLine(const char* symbolLine);

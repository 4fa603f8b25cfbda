/*
 * Tells where the program's file is, joins paths and turns stack frames into text lines.
 * GetProgramPath builds on the name recorded at start: one with a slash is made absolute with
 * CombinePath, otherwise the link in /proc is read. EnumerateStackFrames captures the frames,
 * formats each with FormatStackFrameLine and hands the line to the callback.
 */
#include "core/common/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The file name the dynamic loader reports for the program's own code,
// recorded before main.
std::string StartupName() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&StartupName), &info) && info.dli_fname) return info.dli_fname;
  return std::string();
}

const std::string& RecordedStartupName() {
  // A local static, so a static initialiser in another source that asks for the path earlier still
  // finds the name recorded.
  static const std::string name = StartupName();
  return name;
}

[[maybe_unused]] const bool g_startupNameRecorded = (RecordedStartupName(), true);

}  // namespace

// Works component by component: "/usr/bin" with "../lib/./x" shrinks to "/usr", then grows to
// "/usr/lib" and "/usr/lib/x".
void CombinePath(std::string& path, const char* relative) {
  if (!relative) return;
  const char* p = relative;
  if (*p == '/') {
    path = "/";
    ++p;
  }
  while (*p) {
    const char* end = std::strchr(p, '/');
    if (!end) end = p + std::strlen(p);
    const std::size_t len = static_cast<std::size_t>(end - p);
    if (len == 0 || (len == 1 && p[0] == '.')) {
      // skipped
    } else if (len == 2 && p[0] == '.' && p[1] == '.') {
      const std::size_t slash = path.rfind('/');
      if (slash == std::string::npos || slash == 0) {
        path.resize(path.empty() ? 0 : 1);
      } else {
        path.resize(slash);
      }
    } else {
      // The root already ends in its slash, so "/" and "usr" give "/usr", not "//usr".
      if (path.size() > 1) path.push_back('/');
      path.append(p, len);
    }
    p = *end ? end + 1 : end;
  }
}

std::string GetProgramPath() {
  const std::string& name = RecordedStartupName();
  if (name.find('/') != std::string::npos) {
    std::string path;
    if (name[0] != '/') {
      char cwd[4096];
      if (!getcwd(cwd, sizeof cwd)) return std::string();
      path = cwd;
    }
    CombinePath(path, name.c_str());
    return path;
  }
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return std::string();
  // readlink writes no ending zero, so the length has to come from its result.
  return std::string(buf, static_cast<std::size_t>(n));
}

Common::UString GetProgramPathW() {
  const std::string path = GetProgramPath();
  Common::UString out;
  out.reserve(path.size());
  // Byte 0xE9 becomes 0xF8E9. The high bytes land in 0xF880 to 0xF8FF, apart from ASCII, so the
  // original byte can be recovered whatever the path's encoding.
  for (unsigned char b : path) out.push_back(static_cast<unsigned short>(b < 0x80 ? b : 0xF800 + b));
  return out;
}

std::string FormatStackFrameLine(const char* symbolLine) {
  std::string line = symbolLine ? symbolLine : "";
  char buf[4096];
  const std::size_t open = line.rfind('(');
  const std::size_t plus = line.rfind('+');
  std::size_t close = line.rfind(')');
  const std::size_t first =
      open == std::string::npos ? plus : (plus == std::string::npos ? open : std::min(open, plus));
  // A ")" ahead of the first "(" or "+" belongs to the module's name and does not end the symbol
  // part; such a line is passed on whole, padded to 40 columns.
  if (close != std::string::npos && (first == std::string::npos || close < first)) close = std::string::npos;
  if (line.empty() || open == std::string::npos || close == std::string::npos || close < open) {
    std::snprintf(buf, sizeof buf, "%-40s", line.c_str());
    return buf;
  }
  const std::string module = line.substr(0, open);
  std::string symbol = line.substr(open + 1, close - open - 1);
  const std::string rest = line.substr(close + 1);
  std::string offset;
  const bool hasOffset = plus != std::string::npos && plus > open && plus < close;
  if (hasOffset) {
    // In "./prog(_Z3foov+0x1a) [0x4011]" the "(" is at 6 and the "+" at 14: the offset starts at 8
    // within the symbol part, and the symbol keeps its first 7 characters.
    offset = symbol.substr(plus - open);
    symbol.resize(plus - open - 1);
  }
  int status = -1;
  char* demangled = symbol.empty() ? nullptr : abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
  // A name that does not demangle is shown as it is.
  if (demangled && status == 0) symbol = demangled;
  std::free(demangled);
  if (hasOffset) {
    std::snprintf(buf, sizeof buf, "%-30s ( %-40s  + %-6s) %s", module.c_str(), symbol.c_str(), offset.c_str(),
                  rest.c_str());
  } else {
    std::snprintf(buf, sizeof buf, "%-30s ( %-40s    %-6s) %s", module.c_str(), symbol.c_str(), "", rest.c_str());
  }
  return buf;
}

bool EnumerateStackFrames(const StackFramesRequest& request) {
  if (request.maxFrames == 0 || !request.callback) return false;
  std::vector<void*> frames(request.maxFrames);
  const int n = backtrace(frames.data(), static_cast<int>(frames.size()));
  if (n <= 0) return false;
  char** symbols = backtrace_symbols(frames.data(), n);
  bool result = true;
  for (int i = 0; i < n; ++i) {
    // backtrace_symbols gives null when it runs out of memory; the frames are then still reported,
    // as blank lines.
    const std::string line = FormatStackFrameLine(symbols ? symbols[i] : "");
    result = request.callback(static_cast<std::uint32_t>(i), line.c_str(), request.userData);
    if (!result) break;
  }
  std::free(symbols);
  return result;
}

// Runs one piece of once-per-process behaviour (policies read from the
// environment, the start-up name) so that tests can look at it from outside.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common/assert.h"
#include "core/common/stack_trace.h"
#include "core/linex/linux_misc.h"
#include "ext/include/logging/log.h"

namespace {

int Check(bool ok) { return ok ? 0 : 3; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string what = argv[1];
  if (what == "assert") return Check(AssertFailed("x == 1", "probe.cpp", 42));
  if (what == "close-bad") {
    int r = SafeClose(1000);
    return Check(r == -1 && errno == EBADF);
  }
  if (what == "close-all") {
    BeginCloseAllDescriptors();
    int r = SafeClose(1000);
    EndCloseAllDescriptors();
    return Check(r == -1);
  }
  if (what == "fclose-bad") {
    // A stream whose descriptor has gone: fclose fails with EBADF.
    int fd = dup(1);
    std::FILE* f = fdopen(fd, "w");
    if (!f) return 2;
    close(fd);
    int r = SafeFclose(f);
    return Check(r == EOF);
  }
  if (what == "fclose-full") {
    std::FILE* f = std::fopen("/dev/full", "w");
    if (!f) return 2;
    std::fputs("data", f);
    int r = SafeFclose(f);
    return Check(r == EOF && errno == ENOSPC);
  }
  if (what == "program-path") {
    std::printf("%s\n", GetProgramPath().c_str());
    return 0;
  }
  if (what == "find-executable" && argc > 2) {
    std::printf("%s\n", FindExecutable(argv[2]).c_str());
    return 0;
  }
  if (what == "log-formatted-null") {
    Logging::TraceLocation where;
    Logging::MakeLocation(where, "probe.cpp", "main", 7);
    Logging::LogFormatted(2, 0, nullptr, where);
    Logging::LogFormatted(2, 0, "%d", where, 5);
    return 0;
  }
  return 2;
}

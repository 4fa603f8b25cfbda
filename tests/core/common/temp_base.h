#pragma once
// The folder below which the tests make their scratch: $TMPDIR, which the
// test harness points into the build tree (so a test killed on the way
// leaves its folder there, not in the machine's /tmp), or /tmp when TMPDIR
// is unset, empty or relative.
#include <stdlib.h>

#include <string>

inline std::string TempBase() {
  const char* base = getenv("TMPDIR");
  return base != nullptr && base[0] == '/' ? base : "/tmp";
}

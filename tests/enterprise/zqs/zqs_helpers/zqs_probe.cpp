// Prints "<port> <host name>" as the registration code sees them, for tests
// inside the throw-away root (the unit file's path is a registry setting).
// Anywhere else it refuses with status 3.
#include <cstdio>
#include <fstream>
#include <string>

#include "enterprise/common/settings/settings.h"
#include "enterprise/tools/register_agent/registration_rest_api/text_helpers.h"
#include "enterprise/zqs/zqs_helpers/zqs_helpers.h"

namespace {

bool InsideThrowawayRoot() {
  std::ifstream in("/proc/1/cmdline", std::ios::binary);
  for (std::string arg; std::getline(in, arg, '\0');) {
    if (arg == "throwaway-root") return true;
  }
  return false;
}

}  // namespace

int main() {
  if (!InsideThrowawayRoot()) {
    std::fprintf(stderr, "zqs_probe: runs only inside the throw-away root\n");
    return 3;
  }
  Common::Error result;
  if (Settings::Initialize(result) != 0) return 4;
  std::printf("%u %s\n", ZqsHelpers::GetHttpServerPortNumber(), Utf16ToUtf8String(GetHostNameUtf16().c_str()).c_str());
  return 0;
}

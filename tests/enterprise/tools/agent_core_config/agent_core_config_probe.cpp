// Drives SetAgentCoreConfigValue from the command line, for tests that run it
// inside the throw-away root (it writes below /opt/zorvani):
//   agent_core_config_probe <path>|--null <value>|--null
// prints "ok" or "<code> <message>". Anywhere but inside the throw-away root
// it refuses (status 3) before it touches a file.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "enterprise/tools/agent_core_config/agent_core_config.h"

namespace {

bool InsideThrowawayRoot() {
  std::ifstream in("/proc/1/cmdline", std::ios::binary);
  for (std::string arg; std::getline(in, arg, '\0');) {
    if (arg == "throwaway-root") return true;
  }
  return false;
}

const char* Arg(const char* text) { return std::strcmp(text, "--null") == 0 ? nullptr : text; }

}  // namespace

int main(int argc, char** argv) {
  if (!InsideThrowawayRoot()) {
    std::fprintf(stderr, "agent_core_config_probe: runs only inside the throw-away root\n");
    return 3;
  }
  if (argc != 3) return 2;
  AgentCoreConfigResult* result = SetAgentCoreConfigValue(Arg(argv[1]), Arg(argv[2]));
  if (result == nullptr) {
    std::printf("ok\n");
  } else {
    std::printf("%d %s\n", result->code, result->message);
  }
  return FreeAgentCoreConfigResult(result) == (result != nullptr ? 1 : 0) ? 0 : 1;
}

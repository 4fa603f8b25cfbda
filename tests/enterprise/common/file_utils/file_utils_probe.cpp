// Drives WriteBinaryFile from the command line, for tests that run it inside
// the throw-away root on a file system they filled:
//   file_utils_probe <path> <count> <byte>   writes count copies of byte
// prints "ok" or the error chain's codes. Anywhere but inside the throw-away
// root it refuses (status 3) before it touches a file.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "enterprise/common/file_utils/file_io.h"
#include "tests/core/common/registry/inside_throwaway_root.h"

int main(int argc, char** argv) {
  if (!InsideThrowawayRoot()) {
    std::fprintf(stderr, "file_utils_probe: runs only inside the throw-away root\n");
    return 3;
  }
  if (argc != 4) return 2;
  const std::string path = argv[1];
  const std::string data(std::strtoul(argv[2], nullptr, 10), argv[3][0]);
  try {
    FileUtils::WriteBinaryFile(Common::UString(path.begin(), path.end()), data.data(), data.size());
    std::printf("ok\n");
  } catch (const Common::Error& error) {
    for (Common::Error node = error; node; node = node.GetReason()) std::printf("%x ", node.GetCode());
    std::printf("\n");
  }
  return 0;
}

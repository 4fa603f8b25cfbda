// Drives the secured-file store from the command line, for tests that run it
// inside the throw-away root on a file system they filled:
//   secured_store_probe put <dir> <name> <count>   stores count bytes "s"
//   secured_store_probe get <dir> <name>           prints the stored size
// prints "ok", "size <n>" or the error's code. Anywhere but inside the
// throw-away root it refuses (status 3) before it touches a file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "enterprise/common/security/client/init.h"
#include "enterprise/common/security/file_utils/sessional_crypt.h"
#include "tests/core/common/registry/inside_throwaway_root.h"

namespace {

Common::UString U(const char* text) { return Common::UString(text, text + std::strlen(text)); }

}  // namespace

int main(int argc, char** argv) {
  if (!InsideThrowawayRoot()) {
    std::fprintf(stderr, "secured_store_probe: runs only inside the throw-away root\n");
    return 3;
  }
  if (argc < 4) return 2;
  try {
    if (Common::Error error = Security::Initialize(Common::MakeErrorLocation("probe", "main", 1))) throw error;
    if (std::strcmp(argv[1], "put") == 0 && argc == 5) {
      const std::size_t count = std::strtoul(argv[4], nullptr, 10);
      Core::SizedBuffer value(boost::shared_array<unsigned char>(new unsigned char[count]), count);
      std::memset(value.data.get(), 's', count);
      FileUtils::SessionalEncryptor(U(argv[2]), U(argv[3])).Encrypt(value);
      std::printf("ok\n");
    } else if (std::strcmp(argv[1], "get") == 0) {
      std::printf("size %zu\n",
                  static_cast<std::size_t>(FileUtils::SessionalDecryptor(U(argv[2]), U(argv[3])).Decrypt().size));
    } else {
      return 2;
    }
  } catch (const Common::Error& error) {
    std::printf("%x\n", error.GetCode());
  }
  return 0;
}

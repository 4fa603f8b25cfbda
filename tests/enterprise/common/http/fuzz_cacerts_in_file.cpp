// The PEM reader over arbitrary file content.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/common/error.h"
#include "enterprise/common/http/cacerts_from_file.h"
#include "tests/core/common/fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once per process; each input overwrites the same file, and "wb" truncates it, so nothing
  // of a longer earlier input remains.
  static const std::string path = FuzzScratchDir() + "/cacerts.pem";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  try {
    // Rejecting the content with Common::Error is a normal outcome; any other exception escapes
    // and ends the run.
    Http::EnumCACertificatesInFile(Common::UString(path.begin(), path.end()));
  } catch (const Common::Error&) {
  }
  std::remove(path.c_str());
  return 0;
}

// Any bytes as a packages bundle: the head's sizes and digest are checked
// against the file before anything is read past the head, and every refusal
// is a FatalError.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/file/memfile.h"
#include "products/pondrel/install/msi/linux_install/bundle.h"
#include "products/pondrel/install/msi/linux_install/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<Common::MemoryFile> file(CreateMemoryFile());
  file->Write(data, size);
  file->Rewind();
  // A path that passed is never checked again: each input gets its own.
  static unsigned long long input = 0;
  const std::string path = "bundle" + std::to_string(input++);
  try {
    VerifyPackagesBundle(file.get(), path.c_str());
  } catch (const FatalError&) {
  }
  return 0;
}

// Any bytes as a packages bundle: the head's sizes and digest are checked
// against the file before anything is read past the head, and every refusal
// is a FatalError.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/file/memfile.h"
#include "products/pondrel/install/msi/linux_install/bundle.h"
#include "products/pondrel/install/msi/linux_install/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<Common::MemoryFile> file(CreateMemoryFile());
  file->Write(data, size);
  file->Rewind();
  try {
    VerifyPackagesBundle(file.get(), "bundle");
  } catch (const FatalError&) {
  }
  return 0;
}

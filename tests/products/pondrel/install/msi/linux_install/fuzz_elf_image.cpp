// ELF headers from outside: Open must refuse or accept without reading or
// allocating past the file, and a copy of whatever it accepts must not fault.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "products/pondrel/install/msi/linux_install/elf_image.h"
#include "tests/core/common/fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string source = FuzzScratchDir() + "/source";
  const std::string copy = FuzzScratchDir() + "/copy";
  FILE* file = std::fopen(source.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  if (std::unique_ptr<ElfImage> image = ElfImage::Open(source.c_str())) {
    image->WriteCopy(copy.c_str());
    unlink(copy.c_str());
  }
  return 0;
}

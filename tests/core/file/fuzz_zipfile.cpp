// Opens the input as an archive and reads every entry whole.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/file/zipfile.h"
#include "tests/core/file/zip_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<zip_file_impl> zip(
      OpenZipArchive(new BufferFile(std::string(reinterpret_cast<const char*>(data), size))));
  if (!zip) return 0;
  std::unique_ptr<i_dir::iterator> it(zip->GetIterator());
  char buffer[4096];
  for (int n = 0; it && !it->HoldsFailure() && n < 64; ++n, it->Next()) {
    std::unique_ptr<ri_file> entry(zip->OpenI(it.get(), false));
    uint64_t count = 0, total = 0;
    do {
      entry->Read(buffer, sizeof buffer, count);
      total += count;
    } while (count > 0 && total < (8u << 20));
    std::unique_ptr<ri_file> again(zip->OpenI(it->GetName(), false));
  }
  return 0;
}

// Opens the input as an archive, reads every entry whole and asks where each
// stored entry lies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    // The extent decides what is used in place, unchecked: it must lie in
    // the file.
    uint64_t offset = 0;
    uint32_t length = 0;
    if (zip->GetStoredEntryExtent(it->GetName(), offset, length) && (offset > size || length > size - offset))
      std::abort();
  }
  return 0;
}

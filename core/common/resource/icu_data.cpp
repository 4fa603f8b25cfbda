#include "core/common/resource/icu_data.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unicode/udata.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "core/common/localized_resource.h"
#include "core/common/ustring.h"
#include "core/file/unix/posixsp.h"
#include "core/file/zipfile.h"

namespace {

// 0 not yet, 1 running, else an IcuDataServing value plus 2.
std::atomic<int> g_state{0};

// ICU reads its data with aligned loads and wants at least 16-byte alignment.
constexpr uint64_t kIcuDataAlignment = 16;

bool UsableSize(uint64_t size) { return size > 23 && size < 0x80000000u; }
// A copied data entry is read whole into memory: ICU's full data is some
// 30 MB, so a larger entry is not one.
constexpr uint32_t kIcuDataLimit = 256 * 1024 * 1024;

// The stored ICU data entry mapped read-only from the very file the archive
// was opened from, or null when it cannot be used where it lies (compressed,
// misaligned, outside the file). The mapping is never undone: ICU keeps the
// pointer for the rest of the process.
//
// Its CRC-32 is not checked: that would read all of the data at every start
// (16 of the 18 ms that start-up took), while the file is trusted like the
// program itself (it is the program, or a companion that passed the same
// ownership checks) and is mapped as the loader maps the program's code.
// ICU checks the data's header and table of contents itself.
const uint8_t* MapIcuDataInPlace(zip_file_impl* archive) {
  char language[16] = "en";
  ZipFindFileLanguage(archive, kIcuDataEntry, language, sizeof language);
  std::string name = kIcuDataEntry;
  if (std::strcmp(language, "en") != 0) name = std::string(language) + "/" + name;
  const Common::UString wide(name.begin(), name.end());
  uint64_t offset = 0;
  uint32_t size = 0;
  if (!archive->GetStoredEntryExtent(wide.c_str(), offset, size)) return nullptr;
  auto* file = dynamic_cast<posix_file*>(archive->GetArchiveFile());
  struct stat st {};
  if (!file || fstat(file->GetDescriptor(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return nullptr;
  const uint64_t file_size = uint64_t(st.st_size);
  if (!UsableSize(size) || offset % kIcuDataAlignment != 0 || offset > file_size || size > file_size - offset)
    return nullptr;
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return nullptr;
  const uint64_t start = offset - offset % uint64_t(page);
  const uint64_t length = offset - start + size;
  void* base = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, file->GetDescriptor(), off_t(start));
  if (base == MAP_FAILED) return nullptr;
  return static_cast<const uint8_t*>(base) + (offset - start);
}

}  // namespace

bool ServeIcuDataFromArchive(zip_file_impl* archive) {
  int expected = 0;
  if (!g_state.compare_exchange_strong(expected, 1)) return expected > 2 + int(IcuDataServing::kNone);
  UErrorCode status = U_ZERO_ERROR;
  // ICU never looks for data files: what the archive holds is all it gets.
  udata_setFileAccess(UDATA_NO_FILES, &status);
  IcuDataServing served = IcuDataServing::kNone;
  if (const uint8_t* data = archive ? MapIcuDataInPlace(archive) : nullptr) {
    status = U_ZERO_ERROR;
    udata_setCommonData(data, &status);
    if (U_SUCCESS(status)) served = IcuDataServing::kInPlace;
  } else {
    uint32_t size = 0;
    uint8_t* copy = ReadLocalizedResource(archive, kIcuDataEntry, nullptr, &size, kIcuDataLimit);
    if (copy && UsableSize(size)) {
      status = U_ZERO_ERROR;
      udata_setCommonData(copy, &status);
      if (U_SUCCESS(status)) served = IcuDataServing::kCopy;
    }
    // Once handed over, the copy belongs to ICU for the rest of the process.
    if (served == IcuDataServing::kNone) delete[] copy;
  }
  g_state.store(2 + int(served));
  return served != IcuDataServing::kNone;
}

IcuDataServing GetIcuDataServing() {
  const int state = g_state.load();
  return state >= 2 ? IcuDataServing(state - 2) : IcuDataServing::kNone;
}

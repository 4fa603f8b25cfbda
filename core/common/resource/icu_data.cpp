#include "core/common/resource/icu_data.h"

#include <unicode/udata.h>

#include <atomic>

#include "core/common/resource/resource_archive.h"

namespace {
// 0 not yet, 1 running, 2 served, 3 not served.
std::atomic<int> g_state{0};
}  // namespace

bool ServeIcuDataFromArchive() {
  int expected = 0;
  if (!g_state.compare_exchange_strong(expected, 1)) return expected == 2;
  UErrorCode status = U_ZERO_ERROR;
  // ICU never looks for data files: what the archive holds is all it gets.
  udata_setFileAccess(UDATA_NO_FILES, &status);
  uint32_t size = 0;
  uint8_t* data = ReadResourceFile(kIcuDataEntry, size);
  bool served = false;
  if (data && size > 23 && size < 0x80000000u) {
    status = U_ZERO_ERROR;
    udata_setCommonData(data, &status);
    served = U_SUCCESS(status);
  }
  // Once handed over, the data belongs to ICU for the rest of the process.
  if (!served) delete[] data;
  g_state.store(served ? 2 : 3);
  return served;
}

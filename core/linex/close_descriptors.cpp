/*
 * Walks the sorted keep list once, closing the gap below each kept descriptor and finally
 * everything above the last.
 */
#include "core/linex/close_descriptors.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

namespace {

void CloseRange(unsigned low, unsigned high) {
  if (::close_range(low, high, 0) == 0) return;
  const long limit = ::sysconf(_SC_OPEN_MAX);
  // Caps the open-ended last range, whose high is UINT_MAX.
  const unsigned long last = std::min<unsigned long>(high, limit > 0 ? static_cast<unsigned long>(limit) - 1 : 1023);
  // Most numbers are not open: their EBADF means nothing here.
  for (unsigned long fd = low; fd <= last; ++fd) ::close(static_cast<int>(fd));
}

}  // namespace

void CloseDescriptorsExcept(const int* keep, std::size_t count, int from) {
  unsigned low = static_cast<unsigned>(std::max(from, 0));
  for (std::size_t i = 0; i < count; ++i) {
    const auto fd = static_cast<unsigned>(keep[i]);
    // A duplicate is already below low here, so it is skipped.
    if (keep[i] < 0 || fd < low) continue;
    // From 3 with keep {5, 6}: closes 3-4, then 7 upwards.
    if (fd > low) CloseRange(low, fd - 1);
    low = fd + 1;
  }
  CloseRange(low, UINT_MAX);
}

#pragma once
// Closing every inherited descriptor in a child between fork and exec, but
// a keep list. Safe after fork and in a child that shares the installer's
// memory until its exec: no allocation, no lock, no write beyond its stack.
#include <cstddef>

// Closes every descriptor from `from` on that is not in `keep` (sorted
// ascending; negative entries and those below `from` are ignored): one
// close_range per gap instead of one close per possible number, since the
// open-file limit can be a million in containers. Where the kernel lacks
// close_range, the numbers are closed one by one up to the open-file limit
// (1023 when it is unknown).
void CloseDescriptorsExcept(const int* keep, std::size_t count, int from);

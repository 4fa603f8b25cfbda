#pragma once
// Writes every byte of a buffer to a descriptor: the one write loop.
#include <cstddef>

// 0 when all `size` bytes are written, else the errno of the failure: a write
// interrupted by a signal is retried, one that stores nothing is a full
// device (ENOSPC). errno itself is set to the same value on failure.
[[nodiscard]] int WriteAll(int fd, const void* data, std::size_t size);

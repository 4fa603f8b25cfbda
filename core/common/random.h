#pragma once
// Random bytes for identifiers and keys.
#include <cstdint>

// Fills buffer with size random bytes: from the kernel's generator, else from
// "/dev/random" (blocking) or "/dev/urandom". When neither answers, the
// blocking source fails (false) and the other falls back to the C library's
// generator (true).
bool ReadRandomBytes(void* buffer, std::uint32_t size, bool blocking);

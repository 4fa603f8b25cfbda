#pragma once
// The MD5 message digest (RFC 1321). Data may arrive in pieces of any size.
#include <cstddef>
#include <cstdint>

struct Md5Context {
  std::uint32_t state[4];
  std::uint64_t count;  // bytes hashed so far
  std::uint8_t buffer[64];
};

void Md5Init(Md5Context& context);
void Md5Update(Md5Context& context, const void* data, std::size_t length);
// Writes the digest and zeroes the context.
void Md5Final(Md5Context& context, std::uint8_t digest[16]);

#pragma once
// An owned byte block with its size. Copies share the bytes.
#include <boost/shared_array.hpp>
#include <cstdint>

namespace Core {

struct SizedBuffer {
  boost::shared_array<unsigned char> data;
  std::uint64_t size = 0;

  SizedBuffer() = default;
  SizedBuffer(boost::shared_array<unsigned char> bytes, std::uint64_t length) : data(std::move(bytes)), size(length) {}
  // A zero-filled block of `length` bytes (none for 0).
  static SizedBuffer Allocate(std::uint64_t length);
  // A copy of `length` bytes.
  static SizedBuffer Copy(const void* bytes, std::uint64_t length);
};

}  // namespace Core

// The container reader and both record readers over outside bytes.
#include <cstddef>
#include <cstdint>

#include "core/common/error.h"
#include "enterprise/common/security/core/impl/scrambler_meta.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The record readers have a try block each, so an error from VerifySessionalData still lets
  // LoadSessionKey run on the same part1. A parse error skips both, and the loop goes on to the
  // next method.
  for (std::uint32_t method : {0u, 3u}) {
    try {
      const Scrambler::EncryptedParts parts = Scrambler::ParseEncryptedData(data, size, method);
      try {
        Scrambler::VerifySessionalData(parts.part1, parts.part2);
      } catch (const Common::Error&) {
      }
      try {
        Scrambler::LoadSessionKey(parts.part1);
      } catch (const Common::Error&) {
      }
    } catch (const Common::Error&) {
    }
  }
  return 0;
}

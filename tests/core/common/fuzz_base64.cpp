// Strict Base64 decoding over any text (one unit per byte, so the alphabet,
// padding and white space come up often): it stays within the output bound
// of 3 bytes per 4 units, and what it accepts encodes and decodes back to
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/common/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<Common::UChar16> text(data, data + size);
  std::vector<std::uint8_t> out(3 * (size / 4) + 3);
  const std::uint8_t* end = Base64Decode(out.data(), text.data(), text.data() + text.size(), kBase64DecodeTable, true);
  if (!end) return 0;
  const std::size_t decoded = static_cast<std::size_t>(end - out.data());
  if (decoded > 3 * (size / 4) + 3) std::abort();
  std::vector<Common::UChar16> encoded(4 * (decoded / 3) + 4);
  Common::UChar16* encodedEnd = Base64Encode(out.data(), end, encoded.data(), kBase64Alphabet, true);
  std::vector<std::uint8_t> again(decoded + 3);
  const std::uint8_t* againEnd = Base64Decode(again.data(), encoded.data(), encodedEnd, kBase64DecodeTable, true);
  if (!againEnd || static_cast<std::size_t>(againEnd - again.data()) != decoded ||
      (decoded && std::memcmp(again.data(), out.data(), decoded) != 0))
    std::abort();
  return 0;
}

// Any bytes as the bundle's last 4096 bytes: the payload lies inside them,
// its fields inside the payload, and every field decodes within the buffer
// the decoder is given, with both tables and in both modes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "products/pondrel/install/msi/linux_install/injected_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string tail(reinterpret_cast<const char*>(data), size);
  const std::string payload = ExtractInjectedPayload(tail);
  if (payload.size() > tail.size()) std::abort();
  for (unsigned index = 0; index < 4; ++index) {
    const std::string field = InjectedField(payload, index);
    if (field.size() > payload.size()) std::abort();
    if (DecodeBase64String(field).size() > field.size()) std::abort();
  }
  // Exactly the promised room: three bytes for every four characters.
  std::vector<std::uint8_t> out((size + 3) / 4 * 3);
  const char* begin = tail.data();
  for (const std::uint8_t* table : {kBase64StandardTable, kBase64UrlSafeTable}) {
    for (bool strict : {false, true}) {
      std::uint8_t* end = DecodeBase64Block(out.data(), begin, begin + size, table, strict);
      if (end != nullptr && (end < out.data() || end > out.data() + out.size())) std::abort();
    }
  }
  return 0;
}

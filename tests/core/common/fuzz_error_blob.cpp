// The blob reader takes outside input: whatever the bytes, reading must stay
// within them, and what it reads must render and write back consistently:
// the chain read back from its own blob renders and writes the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/common/error.h"
#include "core/common/error_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  const Common::Error error = Common::DeserializeErrorChain(data, static_cast<std::uint32_t>(size));
  std::uint32_t written = 0;
  const auto blob = Common::Error::Serialize(error, written);
  const Common::Error again = Common::DeserializeErrorChain(blob.get(), written);
  if (FormatErrorChain(again) != FormatErrorChain(error)) std::abort();
  std::uint32_t rewritten = 0;
  const auto second = Common::Error::Serialize(again, rewritten);
  if (rewritten != written || std::memcmp(second.get(), blob.get(), written) != 0) std::abort();
  return 0;
}

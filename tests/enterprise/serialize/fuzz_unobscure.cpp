// Unobscure over outside text: pairs of bytes as UTF-16 code units.
#include <cstddef>
#include <cstdint>

#include "enterprise/serialize/obscurer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto obscurer = Serialization::CreateBlowfishObscurer();
  Common::UString text;
  for (std::size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<unsigned short>(data[i] | data[i + 1] << 8));
  obscurer->Unobscure(text);
  return 0;
}

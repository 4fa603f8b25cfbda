// The catalogue acceptance check over arbitrary images. The first byte picks
// the form: odd, the rest follows a header with the right size word and this
// program's stamp, so that the table and the texts get explored; even, the
// rest is the image as it stands. Every text of an accepted image is then
// fetched through the message table and read to its end, which must lie
// inside the image.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/common/resource/catalogue_loader.h"
#include "core/common/resource/message_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const bool header = data[0] & 1;
  const size_t length = size - 1 + (header ? 8 : 0);
  // Exactly the image's size, so that any read past its end is caught.
  std::unique_ptr<uint8_t[]> image(new uint8_t[length]);
  uint8_t* rest = image.get();
  if (header) {
    const uint32_t words[2] = {uint32_t(length), GetMessageTableStamp()};
    std::memcpy(rest, words, sizeof words);
    rest += sizeof words;
  }
  std::memcpy(rest, data + 1, size - 1);
  if (!IsAcceptableCatalogue(image.get(), uint32_t(length))) return 0;

  SetCurrentMessageImage(image.get());
  const uint8_t* pool = image.get() + 8 + 4 * kMessageCount;
  const uint8_t* end = image.get() + length;
  for (uint32_t k = 0; k < kMessageCount; ++k) {
    const uint8_t* text = static_cast<const uint8_t*>(GetMessageTextRaw(8 + 4 * k));
    if (text < pool || text >= end) __builtin_trap();  // outside the text pool
    const size_t unit = kMessageKinds[k] == 'W' ? 2 : 1;
    while (size_t(end - text) >= unit && (text[0] | (unit == 2 ? text[1] : 0))) text += unit;
    if (size_t(end - text) < unit) __builtin_trap();  // no end inside the image
  }
  SetCurrentMessageImage(GetBuiltinMessageImage());
  return 0;
}

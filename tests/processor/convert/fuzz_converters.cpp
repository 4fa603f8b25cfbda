// The UTF-8 converter reads tool output (rpm queries): any bytes decode
// without reading or writing out of bounds, and what they decode to comes
// back unchanged through encoding; the scrambled encoding round-trips.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "processor/convert/converters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Processor::ConverterUTF8 utf8;
  // Exactly sized buffers, so that the sanitizer sees any overrun.
  std::vector<std::uint8_t> input(data, data + size);
  Processor::String decoded;
  utf8.ToUnicodeString(decoded, input.data(), input.size());
  std::vector<unsigned short> limited(size / 2 + 1);
  const std::uint32_t units = utf8.ToUnicode(limited.data(), limited.size(), input.data(), input.size());
  if (units > limited.size() || units > decoded.Length()) std::abort();
  for (std::uint32_t i = 0; i < units; ++i)
    if (limited[i] != decoded[i]) std::abort();

  std::vector<std::uint8_t> encoded(4 * decoded.Length());
  const std::uint32_t bytes = utf8.FromUnicode(encoded.data(), encoded.size(), decoded.Terminated(), decoded.Length());
  Processor::String again;
  utf8.ToUnicodeString(again, encoded.data(), bytes);
  if (!(again == decoded)) std::abort();

  Processor::ConverterEncode scrambled(Processor::ConverterEncode::kMarker);
  std::vector<std::uint8_t> text(scrambled.MaxBytesFor(decoded));
  const std::uint32_t length = scrambled.FromUnicode(text.data(), text.size(), decoded.Terminated(), decoded.Length());
  Processor::String back;
  scrambled.ToUnicodeString(back, text.data(), length);
  if (!(back == decoded)) std::abort();
  // Outside bytes through the scrambled decoder: bounded by the input.
  std::vector<unsigned short> out(size / 3 + 1);
  if (scrambled.ToUnicode(out.data(), out.size(), input.data(), input.size()) > out.size()) std::abort();
  return 0;
}

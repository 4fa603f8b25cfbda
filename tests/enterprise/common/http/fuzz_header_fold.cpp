// Received header lines as the header callback folds them: outside input.
#include <cstddef>
#include <cstdint>

#include "enterprise/common/http/curl_transfer_details.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Http::HeaderMap headers;
  const char* text = reinterpret_cast<const char*>(data);
  std::size_t start = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != '\n') continue;
    // The newline is passed along with its line: "A: 1\r\nB" gives a call with 6 bytes, then the
    // one-byte rest "B" after the loop.
    Http::Curl::FoldHeaderLine(headers, text + start, i + 1 - start);
    start = i + 1;
  }
  // When the input ends in a newline, this passes a length of 0.
  Http::Curl::FoldHeaderLine(headers, text + start, size - start);
  Http::Curl::DebugText(1, text, size);
  Http::Curl::DebugText(2, text, size);
  return 0;
}

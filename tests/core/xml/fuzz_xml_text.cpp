// Any bytes through the text reader; what it accepts must write and read again.
#include "tests/core/xml/xml_test_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  for (std::size_t piece : {std::size_t(1) << 20, std::size_t(7)}) {
    xml_document root;
    unsigned line = 0, column = 0;
    if (!Parse(bytes, root, line, column, piece) || !root) continue;
    for (unsigned flags : {3u, 4u, 8u}) {
      xml_document again;
      if (!Parse(Write(root, flags), again, line, column)) __builtin_trap();
    }
  }
  return 0;
}

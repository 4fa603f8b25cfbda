// Any bytes after the magic through the BXML readers; what they accept must write and read again.
#include "tests/core/xml/xml_test_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes = "BXML" + std::string(reinterpret_cast<const char*>(data), size);
  xml_document root;
  unsigned line = 0, column = 0;
  if (!Parse(bytes, root, line, column) || !root) return 0;
  // Names from BXML need not be XML names, so only BXML must read back.
  std::string written = Write(root, 8);
  xml_document again;
  if (!Parse(written, again, line, column) || Dump(*again) != Dump(*root)) {
    // Texts end at U+0000 in this form; anything else is a fault.
    if (Dump(*root).find("\\u0000") == std::string::npos) __builtin_trap();
  }
  return 0;
}

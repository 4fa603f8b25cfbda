/*
 * Narrows UTF-16 text to a NUL-terminated byte array owned by the caller's pointer.
 */
#include "products/pondrel/install/msi/linux_install/narrow_to_chars.h"

#include <cstddef>

void NarrowToChars(std::unique_ptr<char[]>& result, const Common::UChar16* text) {
  if (text == nullptr) {
    result.reset();
    return;
  }
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  std::unique_ptr<char[]> narrow(new char[length + 1]);
  // The mask drops the high byte: 0x0141 becomes 0x41, "A".
  for (std::size_t i = 0; i < length; ++i) narrow[i] = static_cast<char>(text[i] & 0xFF);
  narrow[length] = '\0';
  result = std::move(narrow);
}

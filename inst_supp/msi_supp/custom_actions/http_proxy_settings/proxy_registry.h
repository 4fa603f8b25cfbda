#pragma once
// The proxy key's values, read and written through the registry core.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "core/common/error.h"

namespace ProxyRegistry {

inline constexpr const char kProxyKeyPath[] = "Software\\Zorvani\\Global\\HttpProxy";

// Each read leaves `out` unchanged and returns the registry's error on a
// missing key or value, or 0xBE0083 for a value of another type.
Common::Error ReadNumber(const char* name, std::uint32_t& out);
Common::Error ReadText(const char* name, std::string& out);

// One value to store: a 32-bit number or a UTF-8 text.
struct Value {
  const char* name;
  std::variant<std::uint32_t, std::string> data;
};
// Writes the values in order into the key (created when missing); `results`
// receives each write's error; when the first write fails, the others are
// not tried and get its error. The key file reaches the disk when this returns.
void WriteValues(const Value* values, std::size_t count, Common::Error* results);

}  // namespace ProxyRegistry

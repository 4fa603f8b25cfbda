#pragma once
// The library's exception type, its error codes and the node kind that
// carries the number property "TraceLevel".
#include <cstdint>

#include "core/common/error.h"
#include "core/common/ustring.h"

namespace Por {

inline constexpr std::uint32_t kTypeMismatchCode = 0xFA000A;
inline constexpr std::uint32_t kNullUnitCode = 0xFA000B;
inline constexpr std::uint32_t kPatternErrorCode = 0xFA000E;
inline constexpr std::uint32_t kElementNotFoundCode = 0xFA0020;

class [[nodiscard]] ModuleError : public Common::Error {
 public:
  explicit ModuleError(const Common::Error& error) : Common::Error(error) {}
};

// A UTF-16 text node whose number "TraceLevel" is 1; its field names are
// "TraceLevel,$module".
Common::Error MakeTraceLevelError(std::uint32_t code, const Common::UString& text,
                                  const Common::ErrorLocation& location);

// Location in one of the library's sources, named without its extension.
constexpr Common::ErrorLocation PorLocation(const char* file, const char* function, std::uint32_t line) {
  return Common::MakeErrorLocation(file, function, line);
}

}  // namespace Por

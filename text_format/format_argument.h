#pragma once
// The typed argument of the TextFormat message formatter. The alternatives
// keep this order: their index is the argument's tag.
#include <cstdint>
#include <variant>

#include "core/common/error.h"
#include "core/common/time/datetime_impl.h"
#include "core/common/ustring.h"

namespace TextFormat {

using UString = Common::UString;
using UChar16 = Common::UChar16;

enum ArgumentTag : std::int32_t {
  ArgDouble,
  ArgSigned,
  ArgUnsigned,
  ArgString,
  ArgDateTime,
  ArgError,
};

using FormatArgument = std::variant<double, std::int64_t, std::uint64_t, UString, DateTime, Common::Error>;

inline std::int32_t Tag(const FormatArgument& argument) { return static_cast<std::int32_t>(argument.index()); }

}  // namespace TextFormat

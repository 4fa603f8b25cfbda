/*
 * Renders a numeric argument as a time span: the value is reduced to 32-bit milliseconds, then the
 * formatter kept in m_timeSpan writes it without the millisecond part.
 */
#include <cmath>

#include "core/common/assert.h"
#include "text_format/subformats.h"

namespace TextFormat {
namespace {

constexpr const char kSource[] = "text_format/time_span_subformat";

// Truncated toward zero, then taken modulo 2^32.
std::uint32_t Wrapped(double value) {
  // Infinities and NaN have no remainder to convert, so they count as 0.
  if (!std::isfinite(value)) return 0;
  double wrapped = std::fmod(std::trunc(value), 4294967296.0);
  // fmod keeps the sign of its dividend: -1 is still -1 here and becomes 4294967295, the same as
  // the integer cast of -1 gives below.
  if (wrapped < 0) wrapped += 4294967296.0;
  return static_cast<std::uint32_t>(wrapped);
}

}  // namespace

void TimeSpanSubformat::Format(UString& out, const FormatArgument& argument, const UString[kComponentCount]) {
  std::uint32_t milliseconds = 0;
  switch (Tag(argument)) {
    case ArgDouble: milliseconds = Wrapped(std::get<double>(argument)); break;
    case ArgSigned: milliseconds = static_cast<std::uint32_t>(std::get<std::int64_t>(argument)); break;
    case ArgUnsigned: milliseconds = static_cast<std::uint32_t>(std::get<std::uint64_t>(argument)); break;
    default: AssertFailed("false", kSource, __LINE__); return;
  }
  if (!m_timeSpan) CreateTimeSpanFormat(m_timeSpan);
  out += m_timeSpan->Format(milliseconds, false);
}

}  // namespace TextFormat

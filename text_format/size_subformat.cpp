/*
 * Renders a number as a size: the argument becomes a double, the trimmed style picks a unit, and
 * the formatter kept in m_size writes the text.
 */
#include "core/common/assert.h"
#include "text_format/subformats.h"
#include "text_format/text_functions.h"

namespace TextFormat {
namespace {

constexpr const char kSource[] = "text_format/size_subformat";

}  // namespace

void SizeSubformat::Format(UString& out, const FormatArgument& argument, const UString components[kComponentCount]) {
  double value = 0;
  switch (Tag(argument)) {
    case ArgDouble: value = std::get<double>(argument); break;
    case ArgSigned: value = static_cast<double>(std::get<std::int64_t>(argument)); break;
    case ArgUnsigned: value = static_cast<double>(std::get<std::uint64_t>(argument)); break;
    default: AssertFailed("false", kSource, __LINE__); return;
  }
  UString style = components[ComponentStyle];
  TrimSpaces(style);
  // The index into names is the unit number handed to the formatter, so "MB" gives 2; -1 leaves
  // the unit out of the call.
  std::int32_t unit = -1;
  const char* const names[SU_SIZE] = {"bytes", "KB", "MB", "GB", "TB"};
  for (std::int32_t u = 0; u < SU_SIZE; ++u)
    if (style == Widen(names[u])) unit = u;
  // An empty style is valid, so only other unmatched text is reported.
  if (unit < 0 && !style.empty()) AssertFailed("false", kSource, __LINE__);
  if (!m_size) CreateSizeFormat(m_size);
  out += unit < 0 ? m_size->Format(value) : m_size->Format(unit, value);
}

}  // namespace TextFormat

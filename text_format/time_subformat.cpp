/*
 * Renders a DateTime argument through a formatter chosen by the trimmed style and the kind fixed
 * at construction.
 */
#include "core/common/assert.h"
#include "text_format/subformats.h"
#include "text_format/text_functions.h"

namespace TextFormat {
namespace {

constexpr const char kSource[] = "text_format/time_subformat";

}  // namespace

void TimeSubformat::Format(UString& out, const FormatArgument& argument, const UString components[kComponentCount]) {
  if (Tag(argument) != ArgDateTime) {
    AssertFailed("false", kSource, __LINE__);
    return;
  }
  UString style = components[ComponentStyle];
  TrimSpaces(style);
  std::int32_t styleIndex = 3;
  if (style == Widen("full")) {
    styleIndex = 3;
  } else if (style == Widen("long")) {
    styleIndex = 2;
  } else if (style == Widen("short")) {
    styleIndex = 0;
  } else {
    // An empty style ends up here too; the index stays 3, the same as for "full".
    AssertFailed("false", kSource, __LINE__);
  }
  // A formatter is tied to one style, so it is kept while the style repeats and replaced, freeing
  // the old one, when it changes.
  if (!m_format || styleIndex != m_styleIndex) {
    m_format.reset(Common::TimeFormatIcu::Create(styleIndex, m_kind));
    m_styleIndex = styleIndex;
  }
  UString text;
  m_format->Format(std::get<DateTime>(argument), text);
  out += text;
}

}  // namespace TextFormat

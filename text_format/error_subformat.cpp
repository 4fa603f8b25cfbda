/*
 * Writes an error argument as its full report, using a formatter made on first use and kept; any
 * other argument is asserted and writes nothing.
 */
#include "core/common/assert.h"
#include "text_format/subformats.h"

namespace TextFormat {

void ErrorSubformat::Format(UString& out, const FormatArgument& argument, const UString[kComponentCount]) {
  if (Tag(argument) != ArgError) {
    AssertFailed("false", "text_format/error_subformat", __LINE__);
    return;
  }
  if (!m_error) CreateErrorFormat(m_error);
  out += m_error->Format(std::get<Common::Error>(argument));
}

}  // namespace TextFormat

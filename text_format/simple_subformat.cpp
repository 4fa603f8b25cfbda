/*
 * Writes a placeholder that names no type, choosing the form by the argument's tag: numbers in the
 * locale's format, strings unchanged, dates and errors through their own formatters. Each
 * formatter is created when first needed and kept for later calls, so a pattern filled with
 * strings alone creates none.
 */
#include "text_format/subformats.h"

namespace TextFormat {

void SimpleSubformat::Format(UString& out, const FormatArgument& argument, const UString[kComponentCount]) {
  auto number = [&]() -> NumberFormat& {
    if (!m_number) CreateNumberFormat(m_number);
    return *m_number;
  };
  switch (Tag(argument)) {
    case ArgDouble: out += number().Format(std::get<double>(argument)); break;
    case ArgSigned: out += number().Format(std::get<std::int64_t>(argument)); break;
    case ArgUnsigned: out += number().Format(std::get<std::uint64_t>(argument)); break;
    case ArgString: out += std::get<UString>(argument); break;
    case ArgDateTime: {
      // Short date with medium time.
      if (!m_time) m_time.reset(Common::TimeFormatIcu::Create(0, 2));
      UString text;
      m_time->Format(std::get<DateTime>(argument), text);
      out += text;
      break;
    }
    case ArgError:
      if (!m_error) CreateErrorFormat(m_error);
      out += m_error->Format(std::get<Common::Error>(argument));
      break;
  }
}

}  // namespace TextFormat

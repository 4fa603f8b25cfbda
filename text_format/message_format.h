#pragma once
// The TextFormat message formatter: a UTF-16 pattern with numbered,
// optionally typed placeholders ("{0}", "{1,choice,0< on {1}}",
// "{0,size}") filled from an array of typed arguments. U+F800 toggles a
// quoted run in which "{", "}" and "," are plain text. Bad patterns and
// arguments are reported through AssertFailed and formatting goes on.
#include <cstdint>
#include <memory>

#include "text_format/format_argument.h"

namespace TextFormat {

class MessageFormat {
 public:
  virtual ~MessageFormat() = default;
  // count arguments at `arguments`; a negative count counts as none.
  virtual UString Format(const UString& pattern, const FormatArgument* arguments, std::int32_t count) = 0;
};

// Stores a new formatter through out and returns out.
std::unique_ptr<MessageFormat>& CreateMessageFormat(std::unique_ptr<MessageFormat>& out);

// A formatter bound to one pattern, for callers that fill the same text
// once or a few times.
class PatternMessageFormat {
 public:
  explicit PatternMessageFormat(UString pattern);
  UString Format(const FormatArgument* arguments, std::int32_t count);
  UString Format(const FormatArgument& argument) { return Format(&argument, 1); }
  const UString& Pattern() const { return m_pattern; }

 private:
  UString m_pattern;
  std::unique_ptr<MessageFormat> m_format;
};

std::unique_ptr<PatternMessageFormat> CreateMessageFormat(const UString& pattern);

}  // namespace TextFormat

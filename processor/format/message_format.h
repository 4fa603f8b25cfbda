#pragma once
// The library's message-format engine: a UTF-16 pattern with numbered,
// optionally typed placeholders ("{0}", "{0,number,hex}",
// "{0, choice, 0#|1#1 day|1<{0} days}") filled from an array of variants.
// U+F800 toggles a quoted run in which "{", "}" and "," are plain text.
// Bad patterns and arguments are reported through AssertFailed and
// formatting goes on; only a subformat's conversion of its argument
// (Variant::Error) leaves Format as an exception.
#include <cstdint>
#include <memory>

#include "processor/utils/string16.h"
#include "processor/utils/variant.h"

namespace Processor {

class MessageFormat {
 public:
  // Appends the formatted pattern to out (not cleared first); out's length.
  virtual std::int32_t Format(String& out, const String& pattern, const Variant* args, std::int32_t count) = 0;
  virtual ~MessageFormat() = default;
  // patternLength -1: up to the first zero unit. The text is copied only
  // when it fits, with a terminating zero when there is room; the result is
  // its full length either way.
  virtual std::int32_t FormatToBuffer(UChar16* dest, std::int32_t capacity, const UChar16* pattern,
                                      std::int32_t patternLength, const Variant* args, std::int32_t count) = 0;
};

// The five texts of a placeholder: literal text before it, argument index,
// type keyword, style, and whatever follows a fourth comma.
enum Segment { SEGMENT_TEXT, SEGMENT_ARGUMENT, SEGMENT_TYPE, SEGMENT_STYLE, SEGMENT_EXTRA, SEGMENT_COUNT };

class SubformatBase {
 public:
  // Appends the argument's rendering to out; out's length, or 0 when it
  // wrote nothing because of a failure.
  virtual std::int32_t Format(const Variant& argument, String& out, const String components[SEGMENT_COUNT]) = 0;
  virtual ~SubformatBase() = default;
};

std::unique_ptr<MessageFormat> CreateMessageFormat();

// One variant formatted by a new engine, as the installer's messages are.
String FormatMessageWithArgument(const UChar16* pattern, const Variant& argument);

// C's atoi over UTF-16, but held at the 32-bit limits instead of
// overflowing: leading white space, an optional sign, the digits.
std::int32_t ReadDecimal(const String& text);
// A double truncated toward zero, held at the 32-bit limits; NaN gives 0.
std::int32_t SaturatingInt32(double value);

}  // namespace Processor

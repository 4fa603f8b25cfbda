#pragma once
// Numbers of variants as UTF-16 text and back: a plain radix-16 or radix-10
// digit writer and reader, and ICU's number format in the default locale.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "processor/utils/string16.h"
#include "processor/utils/variant.h"

namespace Processor {

class NumberFormat {
 public:
  // Replaces out with the value's text; the length written, 0 (and out
  // empty) when the value's kind is refused.
  virtual std::int32_t Format(String& out, const Variant& value, std::int32_t minDigits) = 0;
  // Reads a number from the start of text; consumed (when given) receives
  // the code units used. 0 when nothing was read.
  virtual double Parse(const String& text, std::int32_t* consumed) = 0;
  virtual void SetMaximumFractionDigits(std::int32_t digits) = 0;
  virtual ~NumberFormat() = default;
  // The value's text in dest (see each implementation); its length.
  virtual std::int32_t FormatToBuffer(UChar16* dest, std::size_t capacity, const Variant& value,
                                      std::int32_t minDigits) = 0;
};

// Mode 0: ICU's number format for the default locale; 1: radix 16; any
// other: radix 10.
std::unique_ptr<NumberFormat> CreateNumberFormat(std::int32_t mode);
// CreateNumberFormat(0) of this thread for the current default locale, made
// once per thread and locale and shared by every user on the thread: use it
// as made (never SetMaximumFractionDigits).
NumberFormat& DefaultLocaleNumberFormat();
// ICU's decimal format of the pattern, with the default locale's symbols.
std::unique_ptr<NumberFormat> CreatePatternNumberFormat(const String& pattern);

}  // namespace Processor

#pragma once
// Dates (milliseconds since 1970-01-01 00:00 UTC, as ICU counts them) as
// text and back, through ICU's date formats in the default locale and time
// zone. Styles: 0 (and anything outside 1..4) short, 1 medium, 2 long,
// 3 full, 4 a fixed pattern in universal time ("yyyy-MM-dd HH:mm:ss 'UNC'").
#include <cstddef>
#include <cstdint>
#include <memory>

#include "processor/utils/string16.h"

namespace Processor {

class DateFormat {
 public:
  // Appends the date's text; out's length, or 0 when it fails. The caller's
  // value is never changed.
  virtual std::int32_t Format(String& out, const double* date) = 0;
  // 0 and the date stored on success, else ICU's status (nothing stored).
  virtual std::int32_t Parse(const String& text, double* date) = 0;
  virtual ~DateFormat() = default;
  // The first min(capacity, length) units, no terminating zero; the length.
  virtual std::int32_t FormatToBuffer(UChar16* dest, std::size_t capacity, const double* date) = 0;
  // Parse, then the date in whole seconds (truncated toward zero).
  virtual std::int32_t ParseSeconds(const String& text, std::int64_t* seconds) = 0;
};

enum DateKind : std::int32_t { kDateOnly = 0, kTimeOnly = 1, kDateAndTime = 2 };

std::unique_ptr<DateFormat> CreateDateTimeFormat(std::int32_t style);
std::unique_ptr<DateFormat> CreateDateFormat(std::int32_t style);
std::unique_ptr<DateFormat> CreateTimeFormat(std::int32_t style);
// By kind (0 date, 1 time, 2 both).
std::unique_ptr<DateFormat> CreateDateFormatOfKind(std::int32_t kind, std::int32_t style);

}  // namespace Processor

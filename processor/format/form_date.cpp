/*
 * Turns dates into text and back through one ICU format, chosen in the constructor by kind and
 * style and null when ICU could not make it. Format and Parse do the work; FormatToBuffer and
 * ParseSeconds call them and reshape the result. ICU reads and writes in the local zone, so the
 * code around it shifts values for the universal style, and Parse completes what a lone date or
 * time leaves open. The factories all go through CreateDateFormatOfKind.
 */
#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstring>

#include "processor/format/date_format.h"

namespace Processor {
namespace {

constexpr std::int32_t kUniversalStyle = 4;

icu::DateFormat::EStyle IcuStyle(std::int32_t style) {
  switch (style) {
    case 1: return icu::DateFormat::kMedium;
    case 2: return icu::DateFormat::kLong;
    case 3: return icu::DateFormat::kFull;
    case kUniversalStyle: return icu::DateFormat::kMedium;
    default: return icu::DateFormat::kShort;
  }
}

const char16_t* FixedPattern(std::int32_t kind) {
  switch (kind) {
    case kDateOnly: return u"yyyy-MM-dd";
    case kTimeOnly: return u"HH:mm:ss 'UNC'";
    default: return u"yyyy-MM-dd HH:mm:ss 'UNC'";
  }
}

class DateFormatICU final : public DateFormat {
 public:
  DateFormatICU(std::int32_t kind, std::int32_t style) : m_kind(kind), m_style(style) {
    const icu::DateFormat::EStyle icuStyle = IcuStyle(style);
    // With both parts wanted the style rules the date alone; the time stays medium. Any kind
    // besides 0 and 1 lands there too.
    if (kind == kDateOnly)
      m_format.reset(icu::DateFormat::createDateInstance(icuStyle));
    else if (kind == kTimeOnly)
      m_format.reset(icu::DateFormat::createTimeInstance(icuStyle));
    else
      m_format.reset(icu::DateFormat::createDateTimeInstance(icuStyle, icu::DateFormat::kMedium));
    if (m_format && style == kUniversalStyle) {
      // Patterns belong to SimpleDateFormat; another kind of ICU format would keep its medium
      // look.
      if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(m_format.get()))
        simple->applyPattern(icu::UnicodeString(FixedPattern(kind)));
    }
  }

  std::int32_t Format(String& out, const double* date) override {
    if (!m_format || !date) return 0;
    // Shifted by the zone's offsets, so that formatting in the local zone
    // shows universal time. Only a local copy is shifted: formatting the
    // same value twice gives the same text.
    double value = *date;
    if (m_style == kUniversalStyle) {
      std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
      if (!zone) return 0;
      std::int32_t raw = 0;
      std::int32_t daylight = 0;
      UErrorCode status = U_ZERO_ERROR;
      zone->getOffset(value, true, raw, daylight, status);
      if (U_FAILURE(status)) return 0;
      // Two hours east of Greenwich, noon universal time becomes 10:00 universal time, which the
      // local format prints as 12:00.
      value = value - raw - daylight;
    }
    icu::UnicodeString text;
    m_format->format(value, text);
    out.Append(reinterpret_cast<const UChar16*>(text.getBuffer()), static_cast<std::size_t>(text.length()));
    return static_cast<std::int32_t>(out.Length());
  }

  std::int32_t Parse(const String& text, double* date) override {
    if (!m_format) return U_MEMORY_ALLOCATION_ERROR;
    UErrorCode status = U_ZERO_ERROR;
    const UDate parsed = m_format->parse(icu::UnicodeString(reinterpret_cast<const char16_t*>(text.Terminated()),
                                                            static_cast<std::int32_t>(text.Length())),
                                         status);
    // ICU's warnings are not zero either, so they end the parse here as well, with the date
    // untouched.
    if (status != U_ZERO_ERROR) return status;
    double result = parsed;
    if (m_kind == kTimeOnly) {
      // A parsed time is placed on today's date.
      std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
      if (U_FAILURE(status)) return status;
      calendar->set(UCAL_HOUR, 0);
      // ICU goes by the hour field set last, so HOUR_OF_DAY follows HOUR.
      calendar->set(UCAL_HOUR_OF_DAY, 0);
      calendar->set(UCAL_MINUTE, 0);
      calendar->set(UCAL_SECOND, 0);
      calendar->set(UCAL_MILLISECOND, 0);
      const UDate midnight = calendar->getTime(status);
      if (U_FAILURE(status)) return status;
      std::int32_t raw = 0;
      std::int32_t daylight = 0;
      calendar->getTimeZone().getOffset(midnight, false, raw, daylight, status);
      if (U_FAILURE(status)) return status;
      // ICU puts a lone time on 1970-01-01 in the local zone. In a zone fixed at UTC+2, 10:30 is
      // parsed as 8.5 hours; adding the 2 hours of offset gives 10.5 hours to count from midnight.
      result = midnight + raw + daylight + parsed;
    } else if (m_kind == kDateOnly) {
      // A parsed date carries the current time of day.
      std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
      if (U_FAILURE(status)) return status;
      // The time of day has to be read before setTime moves the calendar to the parsed date.
      // Parsing the same text later in the day therefore gives a later value.
      const std::int32_t hour = calendar->get(UCAL_HOUR_OF_DAY, status);
      const std::int32_t minute = calendar->get(UCAL_MINUTE, status);
      const std::int32_t second = calendar->get(UCAL_SECOND, status);
      calendar->setTime(parsed, status);
      calendar->set(UCAL_HOUR_OF_DAY, hour);
      calendar->set(UCAL_MINUTE, minute);
      calendar->set(UCAL_SECOND, second);
      result = calendar->getTime(status);
      if (U_FAILURE(status)) return status;
    } else if (m_style == kUniversalStyle) {
      std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
      if (!zone) return U_MEMORY_ALLOCATION_ERROR;
      // The text was universal time but ICU read it as local. One hour east in summer time, 12:00
      // arrives as 10:00 universal time; the raw offset makes it 11:00 and the daylight hour
      // 12:00.
      result = parsed + zone->getRawOffset();
      std::int32_t raw = 0;
      std::int32_t daylight = 0;
      zone->getOffset(result, true, raw, daylight, status);
      if (U_FAILURE(status)) return status;
      result += daylight;
    }
    if (date) *date = result;
    return 0;
  }

  std::int32_t FormatToBuffer(UChar16* dest, std::size_t capacity, const double* date) override {
    String text;
    Format(text, date);
    const std::size_t count = text.Length() < capacity ? text.Length() : capacity;
    // A failed Format leaves text empty, so 0 is returned and dest is not touched; the same test
    // allows a null dest with capacity 0.
    if (count) std::memcpy(dest, text.Terminated(), count * sizeof(UChar16));
    return static_cast<std::int32_t>(text.Length());
  }

  std::int32_t ParseSeconds(const String& text, std::int64_t* seconds) override {
    double date = 0;
    const std::int32_t status = Parse(text, &date);
    // -1500 ms becomes -1, not -2.
    if (status == 0 && seconds) *seconds = static_cast<std::int64_t>(std::trunc(date / 1000));
    return status;
  }

 private:
  std::unique_ptr<icu::DateFormat> m_format;
  std::int32_t m_kind;
  std::int32_t m_style;
};

}  // namespace

std::unique_ptr<DateFormat> CreateDateFormatOfKind(std::int32_t kind, std::int32_t style) {
  return std::make_unique<DateFormatICU>(kind, style);
}
std::unique_ptr<DateFormat> CreateDateTimeFormat(std::int32_t style) {
  return CreateDateFormatOfKind(kDateAndTime, style);
}
std::unique_ptr<DateFormat> CreateDateFormat(std::int32_t style) { return CreateDateFormatOfKind(kDateOnly, style); }
std::unique_ptr<DateFormat> CreateTimeFormat(std::int32_t style) { return CreateDateFormatOfKind(kTimeOnly, style); }

}  // namespace Processor

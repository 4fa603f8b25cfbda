/*
 * Turns DateTime records into localized text and back by way of an ICU Gregorian calendar. The
 * constructor picks the date format once; each Format or Parse builds a fresh calendar from a
 * record's fields and hands both to ICU. The calendars share one locale, which the first call
 * settles for the whole process and which can differ from the locale of the format.
 */
#include "core/common/time/format_icu.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>

#include <cstring>

#include "core/common/assert.h"
#include "core/common/resource/message_table.h"

namespace Common {
namespace {

const char kFile[] = "core/common/time/format_icu";

// The locale of every calendar, decided at the first Format or Parse.
std::unique_ptr<icu::Locale>& CalendarLocale() {
  static std::unique_ptr<icu::Locale> locale;
  return locale;
}

icu::DateFormat::EStyle IcuStyle(int style) {
  switch (style) {
    case 1: return icu::DateFormat::kMedium;
    case 2: return icu::DateFormat::kLong;
    case 3: return icu::DateFormat::kFull;
    default: return icu::DateFormat::kShort;
  }
}

// Returns null after an assertion when ICU can't build the calendar. Once a locale is decided,
// later calls use only that one.
std::unique_ptr<icu::Calendar> MakeCalendar() {
  std::unique_ptr<icu::Locale>& decided = CalendarLocale();
  UErrorCode dErr = U_ZERO_ERROR;
  if (decided) {
    std::unique_ptr<icu::Calendar> calendar(new icu::GregorianCalendar(*decided, dErr));
    if (U_FAILURE(dErr)) {
      AssertFailed("U_SUCCESS(dErr)", kFile, 52);
      return nullptr;
    }
    return calendar;
  }
  const icu::Locale& fallback = icu::Locale::getDefault();
  std::unique_ptr<icu::Calendar> calendar(new icu::GregorianCalendar(fallback, dErr));
  // The warning means that ICU found no data for the default locale and used its general data. The
  // catalogue's locale is then tried, but only if its name differs from the one that just fell
  // short.
  if (U_FAILURE(dErr) || dErr == U_USING_DEFAULT_WARNING) {
    const char* catalogue = GetMessageText(MSG_LOCALE_EN_US);
    if (catalogue && std::strcmp(catalogue, fallback.getName()) != 0) {
      icu::Locale wanted(catalogue);
      UErrorCode err = U_ZERO_ERROR;
      std::unique_ptr<icu::Calendar> other(new icu::GregorianCalendar(wanted, err));
      if (U_SUCCESS(err)) {
        decided = std::make_unique<icu::Locale>(wanted);
        return other;
      }
    }
  }
  // The default locale is recorded even when its calendar failed, so the catalogue is consulted
  // during the first call only.
  decided = std::make_unique<icu::Locale>(fallback);
  if (U_FAILURE(dErr)) {
    AssertFailed("U_SUCCESS(dErr)", kFile, 79);
    return nullptr;
  }
  return calendar;
}

// The fields are taken as they stand, without regard to Kind: a UTC record shows its UTC clock
// time. ICU counts months from 0, hence the - 1.
std::unique_ptr<icu::Calendar> CalendarFor(const DateTime& value) {
  std::unique_ptr<icu::Calendar> calendar = MakeCalendar();
  if (calendar)
    calendar->set(value.GetYear(), value.GetMonth() - 1, value.GetDay(), value.GetHour(), value.GetMinute(),
                  value.GetSecond());
  return calendar;
}

int Field(const icu::Calendar& calendar, UCalendarDateFields field) {
  UErrorCode err = U_ZERO_ERROR;
  int value = calendar.get(field, err);
  return U_FAILURE(err) ? 0 : value;
}

}  // namespace

TimeFormatIcu* TimeFormatIcu::Create(int style, int kind) { return new TimeFormatIcu(style, kind); }

TimeFormatIcu::TimeFormatIcu(int style, int kind) : m_style(style), m_kind(kind) {
  const icu::DateFormat::EStyle icuStyle = IcuStyle(style);
  icu::DateFormat* format;
  if (kind == 0)
    format = icu::DateFormat::createDateInstance(icuStyle, icu::Locale::getDefault());
  else if (kind == 1)
    format = icu::DateFormat::createTimeInstance(icuStyle, icu::Locale::getDefault());
  else
    format = icu::DateFormat::createDateTimeInstance(icuStyle, icu::DateFormat::kMedium, icu::Locale::getDefault());
  // The factories return an object the caller owns. If it is not a SimpleDateFormat, it is deleted
  // here and m_format stays empty, which makes Format return 0 and Parse 0xFFFFFFFF.
  m_format.reset(dynamic_cast<icu::SimpleDateFormat*>(format));
  if (!m_format) delete format;
}

// Defined here because the header only declares SimpleDateFormat, and unique_ptr needs the full
// type to delete it.
TimeFormatIcu::~TimeFormatIcu() = default;

std::uint32_t TimeFormatIcu::Format(const DateTime& value, UString& out) {
  std::unique_ptr<icu::Calendar> calendar = CalendarFor(value);
  if (!calendar || !m_format) return 0;
  icu::UnicodeString text;
  icu::FieldPosition position;
  m_format->format(*calendar, text, position);
  out.assign(reinterpret_cast<const UChar16*>(text.getBuffer()), std::size_t(text.length()));
  return std::uint32_t(out.size());
}

std::uint32_t TimeFormatIcu::Parse(const UChar16* text, DateTime& out) {
  DateTime now, today;
  DateTime::Now(now);
  // Today at midnight supplies whatever the text leaves out: with a time format, 14:30 gives today
  // at 14:30:00.
  DateTime::DateOnly(today, now);
  std::unique_ptr<icu::Calendar> calendar = CalendarFor(today);
  if (!calendar || !m_format || !text) return 0xFFFFFFFF;
  icu::UnicodeString input(reinterpret_cast<const UChar*>(text));
  icu::ParsePosition position(0);
  m_format->parse(input, *calendar, position);
  // An index still at 0 means that nothing matched. Text left over after a match is not an error.
  if (position.getIndex() == 0) return 0xFFFFFFFF;
  int second = Field(*calendar, UCAL_SECOND);
  int minute = Field(*calendar, UCAL_MINUTE);
  int hour = Field(*calendar, UCAL_HOUR_OF_DAY);
  int day = Field(*calendar, UCAL_DATE);
  int month = Field(*calendar, UCAL_MONTH) + 1;
  int year = Field(*calendar, UCAL_YEAR);
  out.Init(DateTime::KindLocal, year, month, day, hour, minute, second, 0, -1);
  return 0;
}

}  // namespace Common

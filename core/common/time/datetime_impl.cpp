/*
 * Keeps calendar fields and epoch seconds in step through the C library. Init and Set store the
 * fields and end in Normalize, which computes the seconds, rebuilds the fields from them and
 * decides validity. Now and ToLocal break an instant into local fields and pass those through
 * Init.
 */
#include "core/common/time/datetime_impl.h"

#include <sys/time.h>

#include "core/common/assert.h"

namespace {
const char kFile[] = "core/common/time/datetime_impl";

int Checked(const DateTime& d, int value, unsigned line) {
  if (!d.IsValid()) AssertFailed("IsValid()", kFile, line);
  return value;
}
}  // namespace

void DateTime::Init(std::int32_t kind, int year, int month, int day, int hour, int minute, int second,
                    std::int64_t milliseconds, int dst) {
  // Kind must be stored before Set, because Normalize picks the UTC or local functions by it;
  // Normalize also overwrites Valid.
  Kind = kind;
  Valid = true;
  Set(year, month, day, hour, minute, second, milliseconds, dst);
}

void DateTime::Set(int year, int month, int day, int hour, int minute, int second, std::int64_t milliseconds, int dst) {
  Fields = {};
  Fields.tm_sec = second;
  Fields.tm_min = minute;
  Fields.tm_hour = hour;
  Fields.tm_mday = day;
  // March 2024 is stored as month 2 and year 124.
  Fields.tm_mon = month - 1;
  Fields.tm_year = year - 1900;
  Fields.tm_wday = -1;
  Fields.tm_isdst = dst;
  Milliseconds = milliseconds;
  Normalize();
}

void DateTime::Normalize() {
  // Out-of-range fields are carried over, so 32 January becomes 1 February. Milliseconds take no
  // part in this.
  Time = Kind == KindUtc ? timegm(&Fields) : mktime(&Fields);
  Valid = Time != std::time_t(-1);
  if (Valid) Valid = (Kind == KindUtc ? gmtime_r(&Time, &Fields) : localtime_r(&Time, &Fields)) != nullptr;
}

void DateTime::Reset(std::int32_t kind) {
  Kind = kind;
  // Fields, Time and Milliseconds keep their old values, so test IsValid before using them.
  Valid = false;
}

int DateTime::GetSecond() const { return Checked(*this, Fields.tm_sec, 258); }
int DateTime::GetMinute() const { return Checked(*this, Fields.tm_min, 264); }
int DateTime::GetHour() const { return Checked(*this, Fields.tm_hour, 270); }
int DateTime::GetDay() const { return Checked(*this, Fields.tm_mday, 276); }
int DateTime::GetMonth() const { return Checked(*this, Fields.tm_mon + 1, 288); }
int DateTime::GetYear() const { return Checked(*this, Fields.tm_year + 1900, 294); }

void DateTime::ToLocal(DateTime& out, const DateTime& in) {
  if (!in.IsValid()) AssertFailed("IsValid()", kFile, 324);
  if (in.Kind == KindLocal) {
    out = in;
    return;
  }
  struct tm t {};
  if (!localtime_r(&in.Time, &t)) {
    out.Reset(KindLocal);
    return;
  }
  // All inputs are read before out is written, so out and in may be the same record.
  out.Init(KindLocal, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, in.Milliseconds, -1);
}

void DateTime::Now(DateTime& out) {
  std::time_t now;
  std::int64_t milliseconds = 0;
  struct timeval tv {};
  if (gettimeofday(&tv, nullptr) == 0) {
    now = tv.tv_sec;
    milliseconds = tv.tv_usec / 1000;
  } else {
    now = time(nullptr);
  }
  struct tm t {};
  if (!localtime_r(&now, &t)) {
    out.Reset(KindLocal);
    return;
  }
  // Passing on tm_isdst keeps the two passes through a repeated autumn hour apart.
  out.Init(KindLocal, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, milliseconds,
           t.tm_isdst);
}

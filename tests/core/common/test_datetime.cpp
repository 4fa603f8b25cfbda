/*
 * Checks how date records normalise their fields, convert between UTC and local time, behave once
 * invalid and read the current time. Local results depend on the process's time zone, so the tests
 * with fixed local dates hold a ZoneScope for their whole body. ExpectFields reads a record back
 * through its getters, which need a valid record. The invalid-record test counts assertion reports
 * on standard error.
 */
#include "core/common/time/datetime_impl.h"

#include <sys/time.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Runs with the zone given (restored afterwards).
class ZoneScope {
 public:
  // The old value is copied before setenv, which may invalidate the pointer from getenv. tzset
  // makes the C library take up the new zone.
  explicit ZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    m_had = old != nullptr;
    if (old) m_old = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    // A variable that was unset must be removed again, as setting it to an empty value is a
    // different state.
    if (m_had)
      setenv("TZ", m_old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool m_had = false;
  std::string m_old;
};

// Also holds the input of the normalisation table, so its fields may be out of range.
struct Expected {
  int year, month, day, hour, minute, second;
};

void ExpectFields(const DateTime& d, const Expected& e, const std::string& what) {
  EXPECT_TRUE(d.IsValid()) << what;
  EXPECT_EQ(d.GetYear(), e.year) << what;
  EXPECT_EQ(d.GetMonth(), e.month) << what;
  EXPECT_EQ(d.GetDay(), e.day) << what;
  EXPECT_EQ(d.GetHour(), e.hour) << what;
  EXPECT_EQ(d.GetMinute(), e.minute) << what;
  EXPECT_EQ(d.GetSecond(), e.second) << what;
}

TEST(DateTime, NormalisesOutOfRangeFields) {
  // With no offset and no daylight saving, local and UTC rows can share one table.
  ZoneScope zone("UTC");
  const struct {
    int kind;
    Expected in;
    Expected out;
  } cases[] = {
      {DateTime::KindLocal, {2023, 2, 29, 10, 0, 0}, {2023, 3, 1, 10, 0, 0}},
      {DateTime::KindUtc, {2024, 2, 29, 0, 0, 0}, {2024, 2, 29, 0, 0, 0}},  // leap year
      {DateTime::KindUtc, {2023, 12, 31, 23, 59, 60}, {2024, 1, 1, 0, 0, 0}},
      {DateTime::KindUtc, {2023, 13, 1, 0, 0, 0}, {2024, 1, 1, 0, 0, 0}},
      {DateTime::KindUtc, {2023, 3, 0, 0, 0, 0}, {2023, 2, 28, 0, 0, 0}},
      {DateTime::KindLocal, {2023, 1, 1, 25, 61, 0}, {2023, 1, 2, 2, 1, 0}},
  };
  for (const auto& c : cases) {
    DateTime d;
    // Excess carries upwards: 25:61 on 1 January is 26:01, hence 02:01 on 2 January. Day 0 is the
    // day before the first, so 0 March 2023 becomes 28 February.
    d.Init(c.kind, c.in.year, c.in.month, c.in.day, c.in.hour, c.in.minute, c.in.second, 250, -1);
    std::string what = std::to_string(c.in.year) + "-" + std::to_string(c.in.month) + "-" + std::to_string(c.in.day);
    ExpectFields(d, c.out, what);
    EXPECT_EQ(d.Milliseconds, 250);
  }
}

TEST(DateTime, UtcKindUsesTimegmAndDiffersFromLocalByTheOffset) {
  ZoneScope zone("EST5");  // fixed UTC-5, no daylight saving
  DateTime utc, local;
  utc.Init(DateTime::KindUtc, 2023, 6, 1, 12, 0, 0, 0, -1);
  local.Init(DateTime::KindLocal, 2023, 6, 1, 12, 0, 0, 0, -1);
  EXPECT_EQ(utc.Time, 1685620800);
  // Noon at UTC-5 is 17:00 UTC, so the same clock reading lies 18000 seconds later as a local
  // time.
  EXPECT_EQ(local.Time - utc.Time, 5 * 3600);

  DateTime converted;
  DateTime::ToLocal(converted, utc);
  EXPECT_EQ(converted.Kind, DateTime::KindLocal);
  ExpectFields(converted, {2023, 6, 1, 7, 0, 0}, "ToLocal");
  // A record that is already local keeps its time.
  DateTime::ToLocal(converted, local);
  EXPECT_EQ(converted.Time, local.Time);

  DateTime day;
  DateTime::DateOnly(day, utc);
  ExpectFields(day, {2023, 6, 1, 0, 0, 0}, "DateOnly");
  EXPECT_EQ(day.Milliseconds, 0);
}

TEST(DateTime, GetterOnInvalidRecordReportsOncePerCallAndReturnsField) {
  DateTime d;
  d.Init(DateTime::KindUtc, 2023, 5, 6, 7, 8, 9, 0, -1);
  // Reset makes the record invalid but leaves its fields, so the getters below still return 6 and
  // 2023.
  d.Reset(DateTime::KindUtc);
  EXPECT_FALSE(d.IsValid());
  testing::internal::CaptureStderr();
  EXPECT_EQ(d.GetDay(), 6);
  EXPECT_EQ(d.GetYear(), 2023);
  std::string out = testing::internal::GetCapturedStderr();
  std::size_t reports = 0;
  for (std::size_t at = out.find("Assertion failed: IsValid()"); at != std::string::npos;
       at = out.find("Assertion failed: IsValid()", at + 1))
    ++reports;
  EXPECT_EQ(reports, 2u) << out;
}

TEST(DateTime, NowIsLocalAndCurrent) {
  // Bracketed by the clock Now reads: time() may lag it by a clock tick.
  const auto seconds = [] {
    timeval tv = {};
    gettimeofday(&tv, nullptr);
    return tv.tv_sec;
  };
  DateTime now;
  // Both readings are whole seconds and may equal the record's, so the bounds below are inclusive.
  std::time_t before = seconds();
  DateTime::Now(now);
  std::time_t after = seconds();
  EXPECT_TRUE(now.IsValid());
  EXPECT_EQ(now.Kind, DateTime::KindLocal);
  EXPECT_GE(now.Time, before);
  EXPECT_LE(now.Time, after);
  EXPECT_GE(now.Milliseconds, 0);
  EXPECT_LT(now.Milliseconds, 1000);
}

}  // namespace

/*
 * Drives the date, time and date-time formatters, which are made by style number, through
 * formatting, parsing and copying into a fixed buffer. Dates are milliseconds since the epoch,
 * while ParseSeconds gives whole seconds. The expected texts depend on ICU's process-wide default
 * locale and time zone, so the fixture sets both before and after each test.
 */
#include "processor/format/date_format.h"

#include <gtest/gtest.h>
#include <unicode/simpletz.h>
#include <unicode/timezone.h>

#include <memory>
#include <string>

#include "tests/processor/text_helpers.h"

namespace {

class DateFormatTest : public testing::Test {
 protected:
  void SetUp() override { UseEnglishLocaleAndUtc(); }
  void TearDown() override { UseEnglishLocaleAndUtc(); }
};

// Starts from an empty string because Format appends to what the output already holds.
std::string Formatted(Processor::DateFormat& format, double date) {
  Processor::String out;
  format.Format(out, &date);
  return Narrow(out);
}

TEST_F(DateFormatTest, UniversalStyleInAnyZone) {
  for (const char* zone : {"UTC", "Asia/Tokyo"}) {
    // adoptDefault takes ownership of the zone, so nothing is deleted here.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
    auto dateTime = Processor::CreateDateTimeFormat(4);
    double date = 0;
    Processor::String out;
    dateTime->Format(out, &date);
    dateTime->Format(out, &date);
    EXPECT_EQ(Narrow(out), "1970-01-01 00:00:00 UNC1970-01-01 00:00:00 UNC") << zone << ": the same text twice";
    EXPECT_EQ(date, 0) << "the caller's value is not shifted";
    EXPECT_EQ(Formatted(*Processor::CreateDateFormat(4), 0), "1970-01-01") << zone;
  }
}

TEST_F(DateFormatTest, IcuStyles) {
  auto shortStyle = Processor::CreateDateTimeFormat(0);
  Processor::String out;
  const double date = 0;
  shortStyle->Format(out, &date);
  // Narrow shows the space before AM as a question mark, so the unit itself is checked next, at
  // index 16, right after the 16 units of "1/1/70, 12:00:00".
  ASSERT_EQ(Narrow(out), "1/1/70, 12:00:00?AM");
  EXPECT_EQ(out[16], 0x202F) << "ICU 72 puts a narrow no-break space before AM";
  EXPECT_EQ(Formatted(*Processor::CreateDateFormat(1), 0), "Jan 1, 1970");
  EXPECT_EQ(Formatted(*Processor::CreateDateFormat(7), 0), "1/1/70") << "outside 1..4 is short";
  // 3,723,000 ms is 3,600 + 120 + 3 seconds.
  EXPECT_EQ(Formatted(*Processor::CreateTimeFormat(4), 3723000), "01:02:03 UNC");
}

TEST_F(DateFormatTest, ParseSecondsAndCopyOut) {
  auto format = Processor::CreateDateTimeFormat(4);
  std::int64_t seconds = -7;
  EXPECT_EQ(format->ParseSeconds(U("1970-01-01 00:00:01 UNC"), &seconds), 0);
  EXPECT_EQ(seconds, 1);
  EXPECT_EQ(format->ParseSeconds(U("1969-12-31 23:59:59 UNC"), &seconds), 0);
  EXPECT_EQ(seconds, -1);
  {
    // Half a second behind universal time, local midnight and one second
    // is 1,500 ms after the epoch: the seconds are truncated.
    icu::TimeZone::adoptDefault(new icu::SimpleTimeZone(-500, "HalfSecondBehind"));
    auto shortStyle = Processor::CreateDateTimeFormat(0);
    double parsed = 0;
    // An ordinary space before AM is accepted, although the formatter writes U+202F there.
    ASSERT_EQ(shortStyle->Parse(U("1/1/70, 12:00:01 AM"), &parsed), 0);
    ASSERT_EQ(parsed, 1500);
    EXPECT_EQ(shortStyle->ParseSeconds(U("1/1/70, 12:00:01 AM"), &seconds), 0);
    EXPECT_EQ(seconds, 1);
    UseEnglishLocaleAndUtc();
  }
  double date = 5;
  EXPECT_NE(format->Parse(U("not a date"), &date), 0);
  EXPECT_EQ(date, 5) << "nothing stored";

  Processor::UChar16 buffer[6] = {'#', '#', '#', '#', '#', '#'};
  const double zero = 0;
  // The result is the full length, 19 units plus " UNC", although only the four that fit are
  // copied.
  EXPECT_EQ(format->FormatToBuffer(buffer, 4, &zero), 23);
  EXPECT_EQ(Narrow(Processor::String(buffer, 6)), "1970##");
}

}  // namespace

/*
 * Checks date and time texts made and parsed through ICU, with the locale and time zone fixed so
 * that the expected strings do not depend on the machine. The style index picks the length of the
 * text, and the kind picks date (0), time (1) or both (2). Parse returns 0 on success and
 * 0xFFFFFFFF when the text does not match.
 */
#include "core/common/time/format_icu.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>
#include <string>

namespace {

// Widens char by char, so it is right for ASCII text only.
Common::UString U(const std::string& text) { return Common::UString(text.begin(), text.end()); }
std::string Narrow(const Common::UString& text) {
  std::string out;
  for (auto c : text) out += c < 128 ? char(c) : '?';
  return out;
}

class TimeFormatIcuTest : public testing::Test {
 protected:
  // The C library and ICU each keep their own default time zone, so both are set to UTC. tzset
  // makes the new TZ take effect, and adoptDefault takes ownership of the zone it is given.
  static void SetUpTestSuite() {
    setenv("TZ", "UTC", 1);
    tzset();
    UErrorCode err = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), err);
    ASSERT_TRUE(U_SUCCESS(err));
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
  }
};

// ICU 72 puts a narrow no-break space before AM/PM; compare with a plain one.
std::string Plain(std::string text) {
  for (char& c : text)
    if (c == '?') c = ' ';
  return text;
}

TEST_F(TimeFormatIcuTest, FormatsEachStyleAndKind) {
  DateTime value;
  value.Init(DateTime::KindLocal, 2023, 3, 14, 15, 9, 26, 0, -1);
  const struct {
    int style, kind;
    const char* text;
  } cases[] = {
      {0, 0, "3/14/23"},      {4, 0, "3/14/23"},  // any other index is the short style
      {1, 0, "Mar 14, 2023"}, {2, 0, "March 14, 2023"}, {3, 0, "Tuesday, March 14, 2023"},
      {0, 1, "3:09 PM"},      {1, 1, "3:09:26 PM"},     {1, 2, "Mar 14, 2023, 3:09:26 PM"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<Common::TimeFormatIcu> format(Common::TimeFormatIcu::Create(c.style, c.kind));
    // Starts with other text to show that Format replaces the output and does not append to it.
    Common::UString out = U("old");
    std::uint32_t length = format->Format(value, out);
    EXPECT_EQ(Plain(Narrow(out)), c.text) << c.style << "/" << c.kind;
    EXPECT_EQ(length, out.size());
  }
}

TEST_F(TimeFormatIcuTest, ParseRoundTrips) {
  const struct {
    int style, kind;
    // Each value holds only what its text can carry: the date-only cases are at midnight, because
    // Parse has no time to read there. The short style has no case, as a text like "3/14/23" drops
    // the century.
    int year, month, day, hour, minute, second;
  } cases[] = {
      {1, 0, 2023, 3, 14, 0, 0, 0},
      {2, 0, 1999, 12, 31, 0, 0, 0},
      {1, 2, 2024, 2, 29, 23, 59, 58},
      {3, 2, 2000, 1, 1, 0, 0, 1},
  };
  for (const auto& c : cases) {
    std::unique_ptr<Common::TimeFormatIcu> format(Common::TimeFormatIcu::Create(c.style, c.kind));
    DateTime value;
    value.Init(DateTime::KindLocal, c.year, c.month, c.day, c.hour, c.minute, c.second, 0, -1);
    Common::UString text;
    format->Format(value, text);
    DateTime back;
    ASSERT_EQ(format->Parse(text.c_str(), back), 0u) << Narrow(text);
    EXPECT_EQ(back.Kind, DateTime::KindLocal);
    EXPECT_EQ(back.Time, value.Time) << Narrow(text);
  }
}

TEST_F(TimeFormatIcuTest, TimeWithoutDateParsesAsToday) {
  std::unique_ptr<Common::TimeFormatIcu> format(Common::TimeFormatIcu::Create(1, 1));
  DateTime now;
  DateTime::Now(now);
  DateTime at;
  // The year 2001 never reaches the text, which holds the time alone; a result in 2001 would be
  // impossible, and today's date has to be filled in.
  at.Init(DateTime::KindLocal, 2001, 1, 1, 7, 45, 30, 0, -1);
  Common::UString text;
  format->Format(at, text);
  DateTime back;
  ASSERT_EQ(format->Parse(text.c_str(), back), 0u) << Narrow(text);
  EXPECT_EQ(back.GetYear(), now.GetYear());
  EXPECT_EQ(back.GetMonth(), now.GetMonth());
  EXPECT_EQ(back.GetDay(), now.GetDay());
  EXPECT_EQ(back.GetHour(), 7);
  EXPECT_EQ(back.GetMinute(), 45);
  EXPECT_EQ(back.GetSecond(), 30);
}

TEST_F(TimeFormatIcuTest, TextThatDoesNotMatchLeavesOutputAlone) {
  std::unique_ptr<Common::TimeFormatIcu> format(Common::TimeFormatIcu::Create(1, 0));
  DateTime out;
  // A UTC value far from any default, so that a write to either the time or the kind would show.
  out.Init(DateTime::KindUtc, 1990, 5, 5, 5, 5, 5, 5, -1);
  const DateTime before = out;
  EXPECT_EQ(format->Parse(U("no date here").c_str(), out), 0xFFFFFFFFu);
  EXPECT_EQ(out.Time, before.Time);
  EXPECT_EQ(out.Kind, DateTime::KindUtc);
}

}  // namespace

/*
 * Checks how byte counts become text in units and are read back, and how millisecond counts become
 * clock text. The suite fixes the locale before the first test, because the expected texts carry
 * English separators and unit names. Unit 0 is bytes and 4 is TB, while 5 lets the value choose
 * its unit.
 */
#include "processor/format/size_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/processor/assert_capture.h"
#include "tests/processor/text_helpers.h"

namespace {

class SizeFormatTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { UseEnglishLocaleAndUtc(); }
};

const double kKB = 1024;
const double kTB = std::pow(1024.0, 4);

TEST_F(SizeFormatTest, Sizes) {
  auto format = Processor::CreateSizeFormat();
  // The automatic unit leaves bytes at 1000, not at 1024: 999 stays "999 bytes", but 1000 / 1024 =
  // 0.9766 gives "0.977 KB". TB is the largest unit, so 2048 of them are not scaled further.
  const struct {
    int unit, digits;
    double value;
    const char* text;
  } cases[] = {
      {5, -1, 999, "999 bytes"},
      {5, -1, 1000, "0.977 KB"},
      {5, -1, 1023, "0.999 KB"},
      {5, -1, 1024, "1 KB"},
      {5, -1, 1536, "1.5 KB"},
      {5, -1, 5000000, "4.768 MB"},
      {5, -1, 2 * kTB * 1024, "2,048 TB"},
      {5, -1, 0, "0 bytes"},
      {0, -1, 1000, "1,000 bytes"},
      {2, 1, 1048576, "1 MB"},
  };
  for (const auto& c : cases) {
    // The old text must be gone afterwards: Format replaces its target and returns the new length.
    Processor::String out = U("old");
    const std::int32_t n = format->Format(out, c.unit, c.digits, c.value);
    EXPECT_EQ(static_cast<std::size_t>(n), out.Length());
    EXPECT_EQ(Narrow(out), c.text);
  }
}

TEST_F(SizeFormatTest, ChooseUnitAndFractionDigits) {
  auto format = Processor::CreateSizeFormat();
  EXPECT_EQ(format->ChooseUnit(2, 10), 2);
  EXPECT_EQ(format->ChooseUnit(0, 10), 0);
  EXPECT_EQ(format->ChooseUnit(0, 999 * kTB * 4), 4);
  // Larger numbers get fewer fraction digits, 1 for 150 KB but 3 for 5 KB, and the second argument
  // only caps that.
  EXPECT_EQ(format->FractionDigits(1, 3, 150 * kKB), 1);
  EXPECT_EQ(format->FractionDigits(1, 0, 150 * kKB), 0);
  EXPECT_EQ(format->FractionDigits(1, -1, 5 * kKB), 3) << "a negative maximum does not limit";
  EXPECT_EQ(format->FractionDigits(5, 3, 500 * kKB), 1) << "in the automatic unit, KB";
}

TEST_F(SizeFormatTest, Parsing) {
  auto format = Processor::CreateSizeFormat();
  const struct {
    const char* text;
    int unit;
    double value;
    int consumed;  // -1: left as it was
  } cases[] = {
      {"1.5 kb", 5, 1536, 6}, {"12 TB ", 5, 12 * kTB, 5}, {"12 XB", 5, 0, -1}, {"2", 2, 2097152, 1},
      {"2", 5, 0, -1},        {"0 KB", 5, 0, 1},          {"7bytes", 5, 7, 6},
  };
  for (const auto& c : cases) {
    // "2" alone fails in unit 5 but reads as 2 * 1048576 in unit 2, MB.
    std::int32_t consumed = -1;
    EXPECT_EQ(format->Parse(U(c.text), &consumed, c.unit), c.value) << c.text;
    EXPECT_EQ(consumed, c.consumed) << c.text;
  }
}

TEST_F(SizeFormatTest, OutOfRangeUnitOrDigitsReadNoTable) {
  AssertCapture capture;
  auto format = Processor::CreateSizeFormat();
  Processor::String out;
  EXPECT_EQ(format->Format(out, 7, 1, 10), 0);
  EXPECT_EQ(format->Format(out, 1, 4, 10), 0);
  EXPECT_EQ(format->FractionDigits(-2, 3, 10), 0);
  EXPECT_EQ(capture.Take(), (std::vector<std::string>{
                                "Assertion failed: tmpDsu < DSU__SIZE, file processor/format/form_szi, line 224",
                                "Assertion failed: tmpIndex < DISK_SIZE_FORMAT_COUNT, file processor/format/form_szi, "
                                "line 218",
                                "Assertion failed: tmpDsu < DSU__SIZE, file processor/format/form_szi, line 236",
                            }));
}

TEST_F(SizeFormatTest, CopyOut) {
  auto format = Processor::CreateSizeFormat();
  Processor::UChar16 buffer[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
  // "1.5 KB" needs six units and a terminator, so a capacity of 4 leaves the buffer untouched and
  // only returns the length.
  EXPECT_EQ(format->FormatToBuffer(buffer, 4, 5, -1, 1536), 6);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(format->FormatToBuffer(buffer, 8, 5, -1, 1536), 6);
  EXPECT_EQ(Narrow(Processor::String(buffer)), "1.5 KB");
}

TEST_F(SizeFormatTest, TimeSpans) {
  auto format = Processor::CreateTimeSpanFormat();
  const struct {
    // The largest 32-bit count is 4294967 whole seconds: 1193 hours leave 167 seconds, or 02:47,
    // so hours run past two digits.
    std::uint32_t ms;
    bool withMs;
    const char* text;
  } cases[] = {
      {0, false, "00:00:00"},
      {3723004, true, "01:02:03.004"},
      {4294967295u, false, "1193:02:47"},
  };
  for (const auto& c : cases) {
    Processor::String out = U("old");
    format->Format(out, c.ms, c.withMs);
    EXPECT_EQ(Narrow(out), c.text);
  }
}

}  // namespace

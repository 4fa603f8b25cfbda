#include "processor/format/number_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/processor/assert_capture.h"
#include "tests/processor/text_helpers.h"
#include "tests/processor/variant_values.h"

namespace {

using Processor::Variant;

class NumberFormatTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { UseEnglishLocaleAndUtc(); }
};

// The output starts as "old" to show that Format replaces the content, and its result must be the
// new length.
std::string Formatted(Processor::NumberFormat& format, const Variant& value, int minDigits = 0) {
  Processor::String out = U("old");
  const std::int32_t n = format.Format(out, value, minDigits);
  EXPECT_EQ(static_cast<std::size_t>(n), out.Length());
  return Narrow(out);
}

TEST_F(NumberFormatTest, RadixOutput) {
  auto hex = Processor::CreateNumberFormat(1);
  auto dec = Processor::CreateNumberFormat(2);
  // The radix kinds print a TLong as its low 32 bits, unsigned: 5,000,000,000 - 4,294,967,296 =
  // 705,032,704. A TLong64 keeps all 64 bits.
  const struct {
    Processor::NumberFormat* format;
    Variant value;
    int minDigits;
    const char* text;
  } cases[] = {
      {hex.get(), ULong(255), 0, "FF"},
      {dec.get(), ULong(255), 0, "255"},
      {hex.get(), ULong(0), 0, "0"},
      {hex.get(), ULong(5), 4, "0005"},
      {dec.get(), ULong64(18446744073709551615ull), 0, "18446744073709551615"},
      {hex.get(), Long(-1), 0, "FFFFFFFF"},
      {dec.get(), Long(-1), 0, "4294967295"},
      {dec.get(), Long(5000000000), 0, "705032704"},
      {hex.get(), Long64(-1), 0, "FFFFFFFFFFFFFFFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(Formatted(*c.format, c.value, c.minDigits), c.text) << c.text;

  Processor::UChar16 buffer[10];
  // The number has 20 digits; a buffer of 10 receives the last ten and no terminating zero.
  ASSERT_EQ(dec->FormatToBuffer(buffer, 10, ULong64(18446744073709551615ull), 0), 10);
  EXPECT_EQ(Narrow(Processor::String(buffer, 10)), "3709551615");
}

TEST_F(NumberFormatTest, RadixParse) {
  auto hex = Processor::CreateNumberFormat(1);
  auto dec = Processor::CreateNumberFormat(2);
  // Parsing stops at the first unit that does not fit, separators included. A "0x" prefix selects
  // hexadecimal in either kind, one sign is accepted, and "+-1" therefore uses one unit and gives
  // 0.
  const struct {
    Processor::NumberFormat* format;
    const char* text;
    double value;
    int consumed;
  } cases[] = {
      {dec.get(), "12z", 12, 2},
      {hex.get(), "ff", 255, 2},
      {dec.get(), "ff", 0, 0},
      {dec.get(), "0x10", 16, 4},
      {hex.get(), "0x10", 16, 4},
      {dec.get(), "-7", -7, 2},
      {dec.get(), "7,5", 7, 1},
      {dec.get(), "1:2", 1, 1},
      {dec.get(), "+-1", 0, 1},
      {dec.get(), "", 0, 0},
      {dec.get(), ".5", 0, 0},
      {dec.get(), "0x0x1", 0, 3},
      {dec.get(), "18446744073709551615", 18446744073709551615.0, 20},
      // The digit that would pass 64 bits ends the number.
      {dec.get(), "18446744073709551617", 1844674407370955161.0, 19},
  };
  for (const auto& c : cases) {
    // Set to -1 so that a count of 0 proves it was stored.
    std::int32_t consumed = -1;
    EXPECT_EQ(c.format->Parse(U(c.text), &consumed), c.value) << c.text;
    EXPECT_EQ(consumed, c.consumed) << c.text;
  }
}

TEST_F(NumberFormatTest, IcuOutput) {
  auto icu = Processor::CreateNumberFormat(0);
  // Only TLong and TULong are grouped among the integers; TLong64 is not. At most three fraction
  // digits are kept, and texts and dates give an empty result.
  const struct {
    Variant value;
    const char* text;
  } cases[] = {
      {Long(1234567), "1,234,567"},
      {Double(2.5), "2.5"},
      {Double(1.23456), "1.235"},
      {Long64(1234567), "1234567"},
      {Long(-5), "-5"},
      {Make([](Variant& v) { v.SetString(U("12")); }), ""},
      {Make([](Variant& v) { v.SetDate(1000); }), ""},
      // The whole 64-bit payload, and TULong unsigned.
      {Long(5000000000), "5,000,000,000"},
      {ULong(18446744073709551615ull), "18,446,744,073,709,551,615"},
      {ULong(9223372036854775808ull), "9,223,372,036,854,775,808"},
  };
  for (const auto& c : cases) EXPECT_EQ(Formatted(*icu, c.value), c.text) << c.text;

  icu->SetMaximumFractionDigits(0);
  // Ties go to the even neighbour: 2.5 becomes 2, but 3.5 becomes 4.
  EXPECT_EQ(Formatted(*icu, Double(2.5)), "2");
  EXPECT_EQ(Formatted(*icu, Double(3.5)), "4");
}

TEST_F(NumberFormatTest, IcuParseAndCopyOut) {
  auto icu = Processor::CreateNumberFormat(0);
  std::int32_t consumed = -1;
  EXPECT_EQ(icu->Parse(U("1,234.5 left"), &consumed), 1234.5);
  // The seven units of "1,234.5"; the rest of the text is left alone.
  EXPECT_EQ(consumed, 7);
  EXPECT_EQ(icu->Parse(U("abc"), &consumed), 0);
  EXPECT_EQ(consumed, 0);

  Processor::UChar16 buffer[12];
  std::fill(std::begin(buffer), std::end(buffer), '#');
  EXPECT_EQ(icu->FormatToBuffer(buffer, 5, Long(1234), 0), 5);
  EXPECT_EQ(Narrow(Processor::String(buffer, 6)), "1,234#") << "no room for a terminating zero";
  EXPECT_EQ(icu->FormatToBuffer(buffer, 12, Long(1234), 0), 5);
  EXPECT_EQ(buffer[5], 0);
  std::fill(std::begin(buffer), std::end(buffer), '#');
  // Unlike the radix kinds, which keep the last digits, this one returns the length needed and
  // leaves the buffer untouched.
  EXPECT_EQ(icu->FormatToBuffer(buffer, 4, Long(1234), 0), 5);
  EXPECT_EQ(buffer[0], '#') << "a text that does not fit is not copied";
}

TEST_F(NumberFormatTest, PatternFormat) {
  auto format = Processor::CreatePatternNumberFormat(U("#,##0.00"));
  EXPECT_EQ(Formatted(*format, Double(1234.5)), "1,234.50");
  // A pattern that ICU refuses still gives a formatter, but its output is empty.
  auto broken = Processor::CreatePatternNumberFormat(U("#,##0.00;;;'"));
  EXPECT_EQ(Formatted(*broken, Double(1)), "");
}

TEST_F(NumberFormatTest, RefusedKindsAreReported) {
  AssertCapture capture;
  auto hex = Processor::CreateNumberFormat(1);
  auto icu = Processor::CreateNumberFormat(0);
  // A boolean is refused by both kinds with a report and an empty text, not an exception.
  Variant flag = Make([](Variant& v) { v.SetBool(true); });
  EXPECT_EQ(Formatted(*hex, flag), "");
  EXPECT_EQ(Formatted(*icu, flag), "");
  EXPECT_EQ(capture.Take(), (std::vector<std::string>{
                                "Assertion failed: false, file processor/format/form_hex, line 39",
                                "Assertion failed: false, file processor/format/variant_icu, line 44",
                            }));
}

}  // namespace

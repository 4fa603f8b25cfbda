/*
 * Drives the substitution, parsing, formatting and splitting helpers through tables of inputs and
 * expected results. The two parameterized suites run one test per row, and the plain tests reuse a
 * variable or buffer from call to call, so their steps depend on order. Wide inputs and many
 * expected texts come from ToUtf16, so an error in that conversion can show up here as well.
 */
#include "core/common/number_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common/text_conversion.h"

namespace {

using Common::UString;

struct SubstituteCase {
  const char* pattern;
  std::vector<std::string> arguments;
  const char* result;
};

// GoogleTest finds this by argument type and uses it to print the row in messages, in place of the
// object's raw bytes.
void PrintTo(const SubstituteCase& c, std::ostream* os) { *os << c.pattern << " with " << c.arguments.size(); }

class SubstituteTable : public ::testing::TestWithParam<SubstituteCase> {};

// Narrow and wide substitution get the same pattern and arguments and must give the same text, so
// a row is written once for both.
TEST_P(SubstituteTable, BothWidthsAgree) {
  const SubstituteCase& c = GetParam();
  EXPECT_EQ(SubstituteArgs(c.pattern, c.arguments), c.result);
  std::vector<UString> wide;
  for (const auto& a : c.arguments) wide.push_back(ToUtf16(a.c_str()));
  EXPECT_EQ(SubstituteArgs16(ToUtf16(c.pattern), wide), ToUtf16(c.result));
}

// Inserted text is not scanned again: "{0}{1}" put into "<{0}>" stays as it is. A placeholder
// without an argument is kept, and so is one with a space, a sign or no digits. Doubled braces are
// no escape, so "{{0}}" gives "{x}". Leading zeros are allowed: {007} picks the eighth argument.
// An index of twenty nines is too large for 64 bits and stays in the text.
INSTANTIATE_TEST_SUITE_P(
    Patterns, SubstituteTable,
    ::testing::Values(SubstituteCase{"{0} and {1}", {"a", "b"}, "a and b"},
                      SubstituteCase{"{0} and {1}", {"a"}, "a and {1}"},
                      SubstituteCase{"{1} before {0}", {"a"}, "{1} before {0}"},
                      SubstituteCase{"<{0}>", {"{0}{1}"}, "<{0}{1}>"}, SubstituteCase{"{0}{0}", {"x"}, "xx"},
                      SubstituteCase{"{a} { 0} {0 } {} {-0} {0", {"x"}, "{a} { 0} {0 } {} {-0} {0"},
                      SubstituteCase{"{{0}}", {"x"}, "{x}"},
                      SubstituteCase{"{007}", {"0", "1", "2", "3", "4", "5", "6", "seven"}, "seven"},
                      SubstituteCase{"{99999999999999999999}", {"x"}, "{99999999999999999999}"},
                      SubstituteCase{"none", {}, "none"}));

TEST(Substitute, FormatWithUtf8Arguments) {
  const UString pattern = ToUtf16("{0}: {1}");
  // A null argument counts as empty text, while {1} without any argument stays, as the next check
  // shows.
  EXPECT_EQ(FormatWith2Args(pattern.c_str(), "caf\xC3\xA9", nullptr), ToUtf16("caf\xC3\xA9: "));
  EXPECT_EQ(FormatWith1Arg(pattern.c_str(), "x"), ToUtf16("x: {1}"));
}

struct ParseCase {
  const char* text;
  bool ok;
  std::uint64_t value;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << '[' << c.text << ']'; }

class ParseNumberTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseNumberTable, Radix10) {
  const ParseCase& c = GetParam();
  std::uint64_t value = 99;
  const UString text = ToUtf16(c.text);
  EXPECT_EQ(ParseNumberW(value, text.c_str(), 10), c.ok);
  // The value is compared for accepted texts alone; what a failed parse leaves in it is not fixed
  // here.
  if (c.ok) {
    EXPECT_EQ(value, c.value);
  }
}

// Even with radix 10, a 0x prefix or an h suffix selects hex: "1Fh" is 16 + 15 = 31. Both marks
// together fail, and "1F" with neither fails on the F. Blanks may surround the number but not
// split it. ':' is the character after '9', which tests the upper end of the digit range.
// 18446744073709551615 is the largest 64-bit value, and one more must fail instead of wrapping to
// 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseNumberTable,
    ::testing::Values(ParseCase{"42", true, 42}, ParseCase{"  42  ", true, 42}, ParseCase{"0x1F", true, 31},
                      ParseCase{"0X1f", true, 31}, ParseCase{"1Fh", true, 31}, ParseCase{"1fH ", true, 31},
                      ParseCase{"00x10", true, 16}, ParseCase{"18446744073709551615", true, 18446744073709551615ull},
                      ParseCase{"4 2", false, 0}, ParseCase{"-1", false, 0}, ParseCase{"+1", false, 0},
                      ParseCase{"x1F", false, 0}, ParseCase{"0x", false, 0}, ParseCase{"1x2", false, 0},
                      ParseCase{"0x0x1", false, 0}, ParseCase{"0x1Fh", false, 0}, ParseCase{"1F", false, 0},
                      ParseCase{"12:", false, 0}, ParseCase{"", false, 0}, ParseCase{"   ", false, 0},
                      ParseCase{"h", false, 0}, ParseCase{"18446744073709551616", false, 0}));

TEST(ParseNumber, OtherRadixAndDecimalParsers) {
  std::uint64_t value = 0;
  const UString binary = ToUtf16("101");
  // Binary 101 is 4 + 1 = 5; the digit 2 is out of range for radix 2.
  EXPECT_TRUE(ParseNumberW(value, binary.c_str(), 2));
  EXPECT_EQ(value, 5u);
  const UString two = ToUtf16("2");
  EXPECT_FALSE(ParseNumberW(value, two.c_str(), 2));

  std::int32_t number = -1;
  ParseDecimalA("4294967297", number);  // truncated to 32 bits
  EXPECT_EQ(number, 1);
  // Text without digits stores 0 over the 1 left by the call before.
  ParseDecimalA("abc", number);
  EXPECT_EQ(number, 0);
  const UString wide = {'1', '2', 0x0133};  // low byte of U+0133 is '3'
  ParseDecimalW(wide.c_str(), number);
  EXPECT_EQ(number, 123);
}

TEST(NumberForms, DigitsAndHex) {
  // Room for the 20 digits of the largest 64-bit value and the terminator. The hex buffers below
  // follow the same rule: 2, 8 and 16 digits plus one.
  unsigned short decimal[21];
  FormatDecimal64W(decimal, 0);
  EXPECT_EQ(UString(decimal), ToUtf16("0"));
  FormatDecimal64W(decimal, 18446744073709551615ull);
  EXPECT_EQ(UString(decimal), ToUtf16("18446744073709551615"));
  char byte[3];
  ByteToHex(byte, 10);
  EXPECT_STREQ(byte, "0A");
  unsigned short hex32[9];
  FormatHex32W(hex32, 0xABC);
  EXPECT_EQ(UString(hex32), ToUtf16("00000ABC"));
  unsigned short hex64[17];
  FormatHex64W(hex64, 0xFEDCBA9876543210ull);
  EXPECT_EQ(UString(hex64), ToUtf16("FEDCBA9876543210"));
  EXPECT_EQ(DottedNumber(24, 0, 1234, 0).ToString(), "24.0.1234.0");
  // The module sits above the low 16 bits: 0xE6 shifted left by 16 is 0xE60000, plus 4. The two
  // checks below take a code apart the same way.
  EXPECT_EQ(MakeErrorCode(0xE6, 4), 0xE60004u);
  EXPECT_EQ(ErrorCodeModule(0x25D0003), 0x25Du);
  EXPECT_EQ(ErrorCodeNumber(0x25D0003), 3u);
  EXPECT_EQ(GetResourceNumber(), 1);
}

TEST(SplitString, KeepsEmptyPieces) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"a,,b", {"a", "", "b"}}, {"a,", {"a", ""}}, {"", {""}}, {"abc", {"abc"}}, {",", {"", ""}}};
  for (const auto& [text, pieces] : cases) {
    // The first element shows that pieces are appended and earlier content survives. A text with n
    // separators gives n + 1 pieces, so "," gives two empty ones and "" gives one.
    std::vector<std::string> out = {"kept"};
    SplitString(text, ',', out);
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), pieces.begin(), pieces.end());
    EXPECT_EQ(out, expected) << text;
  }
}

}  // namespace

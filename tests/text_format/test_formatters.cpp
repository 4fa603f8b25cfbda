/*
 * Pins down the exact texts of the size, number, time-span and error formatters, and what the size
 * and number parsers return, under a fixed English locale and UTC. Tests create a formatter
 * through its factory function, pass it values and compare the result as UTF-8. Where a value
 * should raise an assertion report, an AssertCapture made before the call collects it. The error
 * test links nodes into chains, some with a hand-made callback table, to show how the report lays
 * out properties, locations and reasons.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/processor/assert_capture.h"
#include "tests/text_format/text_format_helpers.h"
#include "text_format/formatters.h"
#include "text_format/text_functions.h"

namespace {

class FormattersTest : public ::testing::Test {
 protected:
  void SetUp() override { UseEnglishLocaleAndUtc(); }
};

TEST_F(FormattersTest, Sizes) {
  std::unique_ptr<TextFormat::SizeFormat> size;
  ASSERT_EQ(&TextFormat::CreateSizeFormat(size), &size);
  struct Case {
    double value;
    std::int32_t unit;  // -1: automatic
    std::string expected;
  };
  const double tb = std::pow(1024.0, 4);
  // Automatic choice keeps up to 999 of a unit: 999 stays in bytes, but 1000 becomes 1000 / 1024 =
  // 0.977 KB. TB is the last unit, so 5000 TB is not scaled further. A forced unit can round a
  // small value down to 0, as 1 byte in GB does.
  const Case cases[] = {
      {0, -1, "0 bytes"},
      {999, -1, "999 bytes"},
      {1000, -1, "0.977 KB"},
      {1023, -1, "0.999 KB"},
      {999 * 1024.0, -1, "999 KB"},
      {1048576, -1, "1 MB"},
      {1000 * std::pow(1024.0, 3), -1, "0.977 TB"},
      {5000 * tb, -1, "5,000 TB"},
      {1536, 1, "1.5 KB"},
      {1, 3, "0 GB"},
      {123456, 0, "123,456 bytes"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(N(c.unit < 0 ? size->Format(c.value) : size->Format(c.unit, c.value)), c.expected) << c.value;
  // Argument types pick the overload. A leading double is the value, followed by the number of
  // decimals, so 1.5 KB with none gives 2 KB. A leading integer is the unit, then come the
  // decimals and the value.
  EXPECT_EQ(N(size->Format(1536.0, 0)), "2 KB");
  EXPECT_EQ(N(size->Format(2, 1, 1536.0 * 1024)), "1.5 MB");
  EXPECT_EQ(size->GetUnitFactor(2), 1048576.0);
  EXPECT_EQ(N(size->GetUnitName(4)), " TB");
  EXPECT_EQ(size->GetAutoUnit(999 * 1024.0 + 1), 2);

  AssertCapture capture;
  EXPECT_EQ(size->GetUnitFactor(5), tb) << "taken as TB after the report";
  const auto reports = capture.Take();
  // The comparison stops before the line number, so that moving code in the formatter does not
  // break the test.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind("Assertion failed: unit < SU_SIZE, file text_format/size_format, line ", 0), 0u);
}

TEST_F(FormattersTest, SizeParsing) {
  std::unique_ptr<TextFormat::SizeFormat> size;
  TextFormat::CreateSizeFormat(size);
  struct Case {
    std::string text;
    double value;
    std::int32_t count;
  };
  // count is how many characters were read, including blanks and a known unit name: "3  tb" gives
  // 5, while "10 apples" gives 2 and counts as bytes. When no number is found the value keeps its
  // old content, here -1.
  const Case cases[] = {
      {"1.5 KB", 1536, 6}, {"2mb", 2097152, 3}, {"10 apples", 10, 2}, {"3  tb", 3 * std::pow(1024.0, 4), 5},
      {"7 bytes", 7, 7},   {"KB", -1, 0},
  };
  for (const Case& c : cases) {
    double value = -1;
    EXPECT_EQ(size->Parse(W(c.text), value), c.count) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  double value = 0;
  // The third argument is the unit for a number that names none: 3 in unit 2 is 3 * 1048576.
  EXPECT_EQ(size->Parse(W("3"), value, 2), 1);
  EXPECT_EQ(value, 3 * 1048576.0);
}

TEST_F(FormattersTest, NumbersAndTexts) {
  std::unique_ptr<TextFormat::NumberFormat> number;
  TextFormat::CreateNumberFormat(number);
  {
    // A value above the signed 64-bit range is printed without grouping and costs one report; 2^62
    // below still fits and is grouped.
    AssertCapture capture;
    EXPECT_EQ(N(number->Format(std::uint64_t{UINT64_MAX})), "18446744073709551615");
    EXPECT_EQ(capture.Take().size(), 1u);
  }
  EXPECT_EQ(N(number->Format(std::uint64_t{1} << 62)), "4,611,686,018,427,387,904");
  EXPECT_EQ(N(number->Format(std::int64_t{INT64_MIN})), "-9,223,372,036,854,775,808");
  EXPECT_EQ(N(number->Format(1234.5)), "1,234.5");
  double parsed = 0;
  EXPECT_EQ(number->Parse(W("1,234.5x"), parsed), 7);
  EXPECT_EQ(parsed, 1234.5);
  // The marker 9 shows that a failed parse leaves the output alone.
  parsed = 9;
  EXPECT_EQ(number->Parse(W("x1"), parsed), 0);
  EXPECT_EQ(parsed, 9);

  // 1e300 has 301 digits before the point; the point and nine decimals add the other 10.
  EXPECT_EQ(N(TextFormat::FormatFixed9(1e300)).size(), 301u + 10u) << "never cut";
  EXPECT_EQ(N(TextFormat::FormatFixed9(-0.5)), "-0.500000000");
  EXPECT_EQ(N(TextFormat::FormatSignedDecimal(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(N(TextFormat::FormatSignedHex(INT64_MIN)), "-8000000000000000");
  EXPECT_EQ(N(TextFormat::FormatHex32(0)), "0");
  EXPECT_EQ(N(TextFormat::FormatHex64(0xABC)), "ABC");
  std::int32_t i32 = 0;
  EXPECT_TRUE(TextFormat::ParseInt32Text(W("-2147483647"), i32));
  EXPECT_EQ(i32, -2147483647);
  EXPECT_FALSE(TextFormat::ParseInt32Text(W("2147483648"), i32));
  std::int64_t i64 = 0;
  EXPECT_TRUE(TextFormat::ParseInt64Text(W("-9223372036854775807"), i64));
  EXPECT_FALSE(TextFormat::ParseInt64Text(W("9223372036854775808"), i64));
  TextFormat::UString spaced = W("\t a b  ");
  TextFormat::TrimSpaces(spaced);
  EXPECT_EQ(N(spaced), "\t a b") << "only U+0020 is trimmed";
}

TEST_F(FormattersTest, TimeSpans) {
  std::unique_ptr<TextFormat::TimeSpanFormat> span;
  TextFormat::CreateTimeSpanFormat(span);
  struct Case {
    std::uint32_t milliseconds;
    bool withMilliseconds;
    std::string expected;
  };
  // Parts are not padded with zeros, and hours never turn into days. The largest 32-bit value
  // shows both: 1193 hours leave 167295 ms, which is 2 minutes, 47 seconds and 295 ms.
  const Case cases[] = {
      {0, false, "0:0:0"},        {59000, false, "0:0:59"},          {3723004, false, "1:2:3"},
      {3723004, true, "1:2:3.4"}, {4294967295u, false, "1193:2:47"}, {4294967295u, true, "1193:2:47.295"},
  };
  for (const Case& c : cases) EXPECT_EQ(N(span->Format(c.milliseconds, c.withMilliseconds)), c.expected);
}

// A node kind with one property of each type, for the report's layout.
std::string g_propertyText = "Cannot open.";
// Entries are matched by position. The lambdas capture nothing, so that they convert to plain
// function pointers; this is why the message text has to come from a global.
const Common::ErrorInfoOps kPropertyOps = {
    Common::ErrorInfo::Destroy,
    Common::ErrorInfo::Clone,
    [](Common::UString& out, const Common::ErrorInfo*) { out = W(g_propertyText); },
    [](const Common::ErrorInfo*, const char* name) -> std::int64_t { return std::strcmp(name, "size") ? 0 : 4096; },
    [](const Common::ErrorInfo* node, const char* name) -> const char* {
      return std::strcmp(name, "kind") == 0 ? "plain" : Common::ErrorInfo::GetModule(node, name);
    },
    [](const Common::ErrorInfo*, const char* name) -> const unsigned short* {
      // Static, because the caller receives a bare pointer that has to stay valid after the
      // return.
      static const Common::UString report = W("report.txt");
      static const Common::UString empty;
      if (std::strcmp(name, "name") == 0) return report.c_str();
      if (std::strcmp(name, "empty") == 0) return empty.c_str();
      return nullptr;
    },
    [](const Common::ErrorInfo*) { return "name,kind,size,empty,$module"; },
};

// Assembles a node by hand so that a test can choose its callback table. The plain ErrorInfo size
// is enough, since kPropertyOps keeps its values outside the node.
Common::Error MakeNode(const Common::ErrorInfoOps* ops, std::uint32_t code, const Common::ErrorLocation& location) {
  Common::ErrorInfo* node = Common::ErrorInfo::AllocateNode(sizeof(Common::ErrorInfo));
  Common::ErrorInfo::InitHeader(node, code, ops, location, sizeof(Common::ErrorInfo));
  node->count = 1;
  return Common::Error::Adopt(node);
}

TEST_F(FormattersTest, ErrorReportsByteForByte) {
  std::unique_ptr<TextFormat::ErrorFormat> format;
  TextFormat::CreateErrorFormat(format);
  EXPECT_EQ(N(format->Format(Common::Error())), "\n    Error: 0x0\n    Tag: 0x0");

  Common::Error head =
      MakeNode(&kPropertyOps, 0x40007, Common::MakeErrorLocation("core/file/unix/posix_file", "Open", 12));
  head.AddReason(Common::Error(0xE60001, "Empty tokens are not allowed.",
                               Common::MakeErrorLocation("core/common/token_parser", "ParseTokens", 88)));
  // Each property is printed by type: texts in quotes, integers in decimal and hex, an empty wide
  // text as nothing. The last property has no comma, and the reason follows with its own message,
  // code and location.
  EXPECT_EQ(N(format->Format(head)),
            "Cannot open.\n"
            "    Error: 0x40007\n"
            "    name = \"report.txt\",\n"
            "    kind = \"plain\",\n"
            "    size = 4096 (0x1000),\n"
            "    empty = ,\n"
            "    $module = \"dornick_Fennwave_lxa64_22750\"\n"
            "    Open : core/file/unix/posix_file(12)\n"
            "Empty tokens are not allowed.\n"
            "    Error: 0xE60001\n"
            "    $module = \"dornick_Fennwave_lxa64_22750\"\n"
            "    ParseTokens : core/common/token_parser(88)");

  // A reason of code 0 ends the report; what follows it is not shown.
  Common::Error zero = MakeNode(&kPropertyOps, 0, Common::ErrorLocation{0, nullptr, nullptr, 0});
  zero.AddReason(Common::Error(0x40001, "hidden", DORNICK_ERROR_HERE));
  // With no function or file name in the location, the report ends in the location's number as a
  // tag.
  Common::Error tagged(0x620005, "Tagged.", Common::ErrorLocation{0xABCDEF0123ull, nullptr, nullptr, 0});
  tagged.AddReason(zero);
  EXPECT_EQ(N(format->Format(tagged)),
            "Tagged.\n    Error: 0x620005\n    $module = \"dornick_Fennwave_lxa64_22750\"\n    Tag: 0xABCDEF0123");
}

}  // namespace

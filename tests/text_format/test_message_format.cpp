/*
 * Checks the message formatter from pattern to finished text, together with the number of
 * assertion reports each pattern causes. Most patterns sit in one table that covers the scanner
 * and the subformats; separate tests handle extreme nesting, error arguments, argument counts and
 * formatters created with their pattern. A malformed placeholder or an unsuitable argument is
 * expected to give a fallback text and a report, not an exception. Locale and time zone are fixed
 * before each test, because numbers and dates depend on them.
 */
#include "text_format/message_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "tests/processor/assert_capture.h"
#include "tests/text_format/text_format_helpers.h"

namespace {

using TextFormat::FormatArgument;
using Args = std::vector<FormatArgument>;

const std::string Q = "\xEF\xA0\x80";  // U+F800, the quote mark

FormatArgument S(const std::string& text) { return W(text); }
// Fixes the argument as a signed 64-bit integer. Unsigned and floating-point arguments are written
// out in the table, since the argument's kind decides the output: hex takes 255 but reports 1.5.
FormatArgument I(std::int64_t value) { return value; }

// Month and day differ and the hour is past noon, so a swapped field or a wrong clock shows up in
// "3/5/24" or "2:07:09 PM".
DateTime March5() {
  DateTime date;
  date.Init(DateTime::KindUtc, 2024, 3, 5, 14, 7, 9, 0, 0);
  return date;
}

Common::Error TokenError() {
  return Common::Error(0xE60001, "Empty tokens are not allowed.",
                       Common::MakeErrorLocation("core/common/token_parser", "ParseTokens", 88));
}

class TextFormatTest : public ::testing::Test {
 protected:
  void SetUp() override { UseEnglishLocaleAndUtc(); }
};

TEST_F(TextFormatTest, PatternsAndSubformats) {
  struct Case {
    std::string pattern;
    Args args;
    std::string expected;
    // Assertion reports this one pattern must cause; 0 means that it has to pass silently.
    std::size_t reports;
  };
  // Relations read from the limit to the argument: "5<" holds for 7, "5>" for 2.5. A text counts
  // by its length, so "abc" matches 3#. In "0#|" the item for 0 matches with an empty text, the
  // search goes on to the empty last item, and its missing limit causes the report. An unquoted
  // comma ends a component, which is why "0#a, b" yields only "a". Subformat names are
  // case-sensitive: "Number" is reported. A time span keeps the low 32 bits, so 4294967296 + 59000
  // gives 59 seconds.
  const Case cases[] = {
      // The scanner.
      {"", {}, "", 0},
      {"a } b , c", {}, "a } b , c", 0},
      {"{0}", {S("abc")}, "abc", 0},
      {"{0}", {}, "{0}", 1},
      {"{5,number}", {I(1), I(2)}, "{5}", 1},
      {"{x}", {I(1)}, "{x}", 1},
      {"{-1}", {I(1)}, "{-1}", 1},
      {"{ 0}", {S("spaced")}, "spaced", 0},
      {"[{0,}][{0,Number}]", {I(1)}, "[][]", 2},
      {"{0, choice ,0#zero|0<many}", {I(3)}, "many", 0},
      {"abc{0", {I(1)}, "0", 0},
      {Q + "{0}" + Q + " {0}", {S("x")}, "{0} x", 0},
      {"{0,choice,0#a, b|1#c}", {I(0)}, "a", 0},
      {"{0,choice,0#a" + Q + "," + Q + " b|1#c}", {I(0)}, "a, b", 0},
      {"{0,choice,0#no|0<{0} left}", {I(2)}, "2 left", 0},
      {"{0,choice,0#no|0<{0,choice,0#|1<{0} many|1#one} left}", {I(5)}, "5 many left", 0},
      {"x{0}y{1}z", {S("a"), S("b")}, "xaybz", 0},
      {"Connect to '{0}'{1,choice,0< on {1}}", {S("host"), I(443)}, "Connect to 'host' on 443", 0},
      {"Connect to '{0}'{1,choice,0< on {1}}", {S("host"), I(0)}, "Connect to 'host'", 0},
      // Choice.
      {"{0,choice,0#|0<{0} items}", {I(0)}, "", 0},
      {"{0,choice,0#|0<{0} items}", {I(3)}, "3 items", 0},
      {"{0,choice,0#none|5<#some}", {I(7)}, "some", 0},
      {"{0,choice,0#none|5<#some}", {I(5)}, "some", 0},
      {"{0,choice,0#none|5<#some}", {I(3)}, "", 0},
      {"{0,choice,5>#low|5<high}", {2.5}, "low", 0},
      {"{0,choice,-3#minus three}", {I(-3)}, "minus three", 0},
      {"{0,choice,0<big}", {std::uint64_t{UINT64_MAX}}, "big", 0},
      {"{0,choice,3#three}", {S("abc")}, "three", 0},
      {"{0,choice,0#|}", {I(0)}, "", 1},
      {"{0,choice,0#x}", {March5()}, "", 1},
      // Concord: a matching item ends the selection even with no text.
      {"{0,concord,0#file|1#files}", {I(1)}, "file", 0},
      {"{0,concord,0#file|1#files}", {I(0)}, "files", 0},
      {"{0,concord,0#file|1#files}", {1.0}, "file", 0},
      {"{0,concord,0#|1#s}", {I(1)}, "", 0},
      {"{0,concord,0#|1#s}", {I(2)}, "s", 0},
      {"{0,concord,7#x|9#last}", {I(2)}, "last", 0},
      // Numbers.
      {"{0,number,hex}", {I(-255)}, "-FF", 0},
      {"{0,number,hex}", {std::uint64_t{255}}, "FF", 0},
      {"{0,number,hex}", {I(INT64_MIN)}, "-8000000000000000", 0},
      {"{0,number,hex}", {1.5}, "", 1},
      {"{0,number,simple}", {1.5}, "1.500000000", 0},
      {"{0,number,simple}", {I(INT64_MIN)}, "-9223372036854775808", 0},
      {"{0,number, simple }", {std::uint64_t{UINT64_MAX}}, "18446744073709551615", 0},
      {"{0,number,integer,000}", {I(7)}, "007", 0},
      {"{0,number}", {1234.5}, "1,234.5", 0},
      {"{0,number}", {S("text")}, "", 1},
      {"{0}", {1234.5}, "1,234.5", 0},
      {"{0}", {I(-5)}, "-5", 0},
      // Dates, sizes, spans.
      {"{0,date}", {March5()}, "Tuesday, March 5, 2024", 1},
      {"{0,date,short}", {March5()}, "3/5/24", 0},
      {"{0,time,long}", {March5()}, "2:07:09\xE2\x80\xAFPM UTC", 0},  // ICU puts U+202F before PM
      {"{0,date,full}", {I(1)}, "", 1},
      {"{0,size}", {I(1536)}, "1.5 KB", 0},
      {"{0,size,GB}", {std::uint64_t{1}}, "0 GB", 0},
      {"{0,size,PB}", {I(1536)}, "1.5 KB", 1},
      {"{0,time_span}", {I(3723004)}, "1:2:3", 0},
      {"{0,time_span}", {3723004.9}, "1:2:3", 0},
      {"{0,time_span}", {I(4294967296 + 59000)}, "0:0:59", 0},
      // Ellipsis: never longer than the width.
      {"{0,ellipsis,10}", {S("Hello wonderful world")}, "Hello ...", 0},
      {"{0,ellipsis,10}", {S("Extraordinary word")}, "Extraor...", 0},
      {"{0,ellipsis,10}", {S("Short")}, "Short", 0},
      {"{0,ellipsis,4}", {S("Hello wonderful world")}, "Hello wonderful world", 0},
      {"[{0,ellipsis,-10}]", {S("ab")}, "[ab       ]", 0},
      {"{0,ellipsis,wide}", {S("kept")}, "kept", 1},
      {"{0,ellipsis,10}", {I(3)}, "", 1},
      // Path ellipsis.
      {"{0,path_ellipsis,20}", {S("/usr/lib/one/two/three/file.txt")}, "/.../three/file.txt", 0},
      {"{0,path_ellipsis,10}", {S("/usr/lib/one/two/three/file.txt")}, "/.../file.txt", 0},
      {"{0,path_ellipsis,12}", {S("C:\\a\\bb\\file.txt")}, "C:\\...\\file.txt", 0},
      {"{0,path_ellipsis,5}", {S("a/b/c")}, "a/b/c", 0},
      {"{0,path_ellipsis,3}", {S("/ab/cd")}, "/ab/cd", 0},
  };
  std::unique_ptr<TextFormat::MessageFormat> format;
  ASSERT_EQ(&TextFormat::CreateMessageFormat(format), &format);
  for (const Case& c : cases) {
    // Made anew for each case, so that the count belongs to a single pattern.
    AssertCapture capture;
    // For a case without arguments the count is 0 and data() may be null, so the count alone has
    // to keep the formatter from reading.
    const auto count = static_cast<std::int32_t>(c.args.size());
    EXPECT_EQ(N(format->Format(W(c.pattern), c.args.data(), count)), c.expected) << c.pattern;
    EXPECT_EQ(capture.Take().size(), c.reports) << c.pattern;
  }
}

// Each "{" inside a placeholder opens a nested one; a pattern nesting them
// deeply is formatted like any other instead of exhausting the stack.
TEST_F(TextFormatTest, DeeplyNestedPlaceholders) {
  std::unique_ptr<TextFormat::MessageFormat> format;
  TextFormat::CreateMessageFormat(format);
  const std::size_t depth = 100000;
  const FormatArgument one = I(1);
  // None of these braces is ever closed, so the scanner reaches the end with all levels still
  // open, and only the innermost text comes out.
  EXPECT_EQ(N(format->Format(W("{0," + std::string(depth, '{') + "x"), &one, 1)), "x");
  std::string choices;
  for (std::size_t i = 0; i < depth; ++i) choices += "{0,choice,0<";
  // The innermost {0} becomes "1", so its choice sees "0<1 left" and yields "1 left", because 1 is
  // above 0. That text lands behind the next "0<" outwards, and every level repeats the same step.
  EXPECT_EQ(N(format->Format(W(choices + "{0} left" + std::string(depth, '}')), &one, 1)), "1 left");
  // Unterminated, each open run hands its current component outwards.
  std::string open;
  for (std::size_t i = 0; i < 3; ++i) open += "{0,choice,0<";
  // Without a closing brace no choice is run: "0<x" moves out behind the next "0<", and so on
  // through three levels.
  EXPECT_EQ(N(format->Format(W(open + "x"), &one, 1)), "0<0<0<x");
}

TEST_F(TextFormatTest, ErrorArgumentsAndCounts) {
  std::unique_ptr<TextFormat::MessageFormat> format;
  TextFormat::CreateMessageFormat(format);
  const FormatArgument error = TokenError();
  // An error given to a bare {0} must read exactly as with the error subformat. Only the start is
  // compared with fixed text, as the rest holds module and location details.
  const std::string simple = N(format->Format(W("{0}"), &error, 1));
  EXPECT_EQ(simple, N(format->Format(W("{0,error}"), &error, 1)));
  EXPECT_EQ(simple.rfind("Empty tokens are not allowed.\n    Error: 0xE60001", 0), 0u) << simple;

  AssertCapture capture;
  const FormatArgument value = W("v");
  EXPECT_EQ(N(format->Format(W("{0}"), &value, -1)), "{0}") << "a negative count holds no argument";
  EXPECT_EQ(N(format->Format(W("{0,error}"), &value, 1)), "");
  // One report for index 0 with a count of -1, one for a text given to the error subformat.
  EXPECT_EQ(capture.Take().size(), 2u);
}

TEST_F(TextFormatTest, FormatterBoundToItsPattern) {
  // The pattern is a temporary that is gone by the next line, so the formatter has to hold the
  // text itself.
  auto bound = TextFormat::CreateMessageFormat(W("- failed to start service '{0}'."));
  EXPECT_EQ(N(bound->Format(FormatArgument(W("agent")))), "- failed to start service 'agent'.");
  const Args two = {S("a"), I(2)};
  EXPECT_EQ(N(TextFormat::CreateMessageFormat(W("{0}{1}"))->Format(two.data(), 2)), "a2");
}

}  // namespace

/*
 * Checks the message-format engine from pattern scanning to the finished text. A pattern holds
 * placeholders of an argument index, an optional subformat and its parameters; nested placeholders
 * are formatted first, and their text becomes part of the outer one. Most cases go through
 * Formatted, which compares the text a new engine makes. Others cover appending, copying into a
 * buffer, assertion reports, exceptions, very deep nesting and arguments that are interface
 * objects, for which a small reference-counted object with hand-written tables is defined.
 */
#include "processor/format/message_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/processor/assert_capture.h"
#include "tests/processor/text_helpers.h"
#include "tests/processor/variant_values.h"

namespace {

using Processor::Variant;

class MessageFormatTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { UseEnglishLocaleAndUtc(); }
};

// Patterns use "~" for U+F800, the quote mark.
Processor::String Pattern(const std::string& text) {
  Processor::String out;
  for (char c : text) out.Append(c == '~' ? static_cast<Processor::UChar16>(0xF800) : static_cast<unsigned char>(c));
  return out;
}

// A new engine and an empty output for each call keep the cases independent of one another.
std::string Formatted(const std::string& pattern, const std::vector<Variant>& args) {
  Processor::String out;
  auto format = Processor::CreateMessageFormat();
  format->Format(out, Pattern(pattern), args.data(), static_cast<std::int32_t>(args.size()));
  return Narrow(out);
}

// The scanner's rules show in the first rows. An index with no argument leaves the placeholder in
// the text, but without its subformat: "{5,number}" gives "{5}". An index that is no number takes
// argument 0, and a space before the index is skipped. Without its closing brace a placeholder
// yields its last segment, so "abc{0" gives "0" and drops "abc". Text between two quote marks is
// copied as it stands.
TEST_F(MessageFormatTest, PatternsArgumentsAndTexts) {
  const std::string thirtyDigits = "123456789012345678901234567890";
  // In a choice "#" matches only the equal value, unlike ICU's own choice format, and "<" matches
  // values above the limit: with "0#none|1#one|1<many", 0.5 matches nothing and gives an empty
  // text. A "#" straight after "<" is dropped. A text argument is compared by its length, so "abc"
  // matches "3#". Spaces around a subformat's name are ignored, but not those before a date style:
  // " full" is not recognised and falls back to the short style.
  const struct {
    std::string pattern;
    std::vector<Variant> args;
    // Ellipses count toward the limit: for 10, seven units remain and the cut moves back to the
    // end of a word, giving "hello ..."; for 5, "ab..." keeps two. A limit of 3 leaves the text
    // whole. A path keeps its file name even when the result is longer than the limit, as in the 9
    // units of "/.../file" for 8.
    std::string expected;
  } cases[] = {
      // The scanner.
      {"", {}, ""},
      {"abc", {}, "abc"},
      {"a}b,c", {}, "a}b,c"},
      {"{0}", {Text("x")}, "x"},
      {"{0}", {}, "{0}"},
      {"{5,number}", {Long(1), Long(2)}, "{5}"},
      {"{-1}", {Text("x")}, "{-1}"},
      {"{x}", {Text("first")}, "first"},
      {"{ 1}", {Text("a"), Text("b")}, "b"},
      {"{" + thirtyDigits + "}", {Text("x")}, "{" + thirtyDigits + "}"},
      {"{0,}", {Long(5)}, ""},
      {"{0,Number}", {Long(5)}, ""},
      {"{0, choice ,0#zero|1#one}", {Long(1)}, "one"},
      {"abc{0", {Text("x")}, "0"},
      {"~{0}~", {Text("x")}, "{0}"},
      {"{0}{1}", {Text("a"), Text("b")}, "ab"},
      {"x{0}y{1}z", {Text("a"), Text("b")}, "xaybz"},
      {"{0,number,integer,#,##0}", {Double(1234.5)}, "1234"},
      // The simple subformat.
      {"{0}", {Long(1234567)}, "1,234,567"},
      {"{0}", {Long64(1234567)}, "1234567"},
      {"{0}", {Double(2.5)}, "2.5"},
      {"{0}", {Make([](Variant& v) { v.SetBool(true); })}, "true"},
      {"{0}", {Variant()}, "<void>"},
      {"{0}", {Make([](Variant& v) { v.SetVariant(); })}, "<unknown>"},
      {"{0}", {Make([](Variant& v) { v.SetIdentifier("id"); })}, "id"},
      {"{0}", {Date(0)}, "1/1/70, 12:00:00?AM"},
      // Numbers.
      {"{0,number,hex}", {Long(-1)}, "FFFFFFFF"},
      {"{0,number,simple}", {Long(1234567)}, "1234567"},
      {"{0,number}", {Long(1234567)}, "1,234,567"},
      {"{0,number,integer.##}", {Double(1.5)}, "1.5"},
      // Choices, with the nested placeholder formatted first.
      {"{0, choice, 0#|1#1 day|1<{0} days}", {Long(3)}, "3 days"},
      {"{0, choice, 0#|1#1 day|1<{0} days}", {Long(1)}, "1 day"},
      {"{0, choice, 0#|0<{0} items}", {Long(0)}, ""},
      {"{0, choice, 0#|0<{0} items}", {Long(3)}, "3 items"},
      {"{0,choice,0#none|5<#some}", {Long(7)}, "some"},
      {"{0,choice,0#none|5<#some}", {Long(3)}, ""},
      {"{0,choice,3#three}", {Text("abc")}, "three"},
      {"{0,choice,0#none|1#one|1<many}", {Double(0.5)}, ""},
      {"{0,choice,0<<b>more}", {Long(1)}, "<b>more"},
      {"{0,choice,99999999999999999999#huge|0<some}", {Long(5)}, "some"},
      // Plural forms in English.
      {"{0,concord,0#|1#s}", {Long(1)}, ""},
      {"{0,concord,0#file|1#files}", {Long(1)}, "file"},
      {"{0,concord,0#file|1#files}", {Long(0)}, "files"},
      {"{0,concord,0#file|1#files}", {Long(5)}, "files"},
      {"{0,concord,0#a|1#b}", {Double(NAN)}, "b"},
      // Dates: TLong counts seconds, TLong64 milliseconds.
      {"{0,date}", {Long(86400)}, "1/2/70"},
      {"{0,date}", {Long64(86400)}, "1/1/70"},
      {"{0,time}", {Date(3723000)}, "1:02?AM"},
      {"{0,date_time,full}", {Date(0)}, "Thursday, January 1, 1970 at 12:00:00?AM"},
      {"{0, date_time, full}", {Date(0)}, "1/1/70, 12:00:00?AM"},
      {"{0,date}", {Text("as is")}, "as is"},
      // Ellipses.
      {"{0,ellipsis,10}", {Text("hello world foo")}, "hello ..."},
      {"{0,ellipsis,3}", {Text("hello world foo")}, "hello world foo"},
      {"{0,ellipsis,5}", {Text("abcdefgh")}, "ab..."},
      {"{0,ellipsis," + thirtyDigits + "}", {Text("hello world foo")}, "hello world foo"},
      {"{0,path_ellipsis,15}", {Text("/usr/lib/x/y/file")}, "/usr/.../y/file"},
      {"{0,path_ellipsis,100}", {Text("/usr/lib/x/y/file")}, "/usr/lib/x/y/file"},
      {"{0,path_ellipsis,8}", {Text("/usr/lib/x/y/file")}, "/.../file"},
      {"{0,path_ellipsis," + thirtyDigits + "}", {Text("/a/b/c/d")}, "/a/b/c/d"},
      // Sizes and time spans.
      {"{0,size}", {ULong64(1000)}, "0.977 KB"},
      {"{0,size,bytes}", {ULong64(1000)}, "1,000 bytes"},
      {"{0,size}", {Text("2 KB")}, "2 KB"},
      {"{0,time_span}", {Long(3723004)}, "01:02:03"},
      {"{0,time_span}", {Double(NAN)}, "00:00:00"},
      {"{0,time_span}", {Double(1e300)}, "1193:02:47"},
  };
  // Sizes divide by 1,024: 1000 / 1024 is 0.977 KB. Time spans are milliseconds cut to seconds,
  // and 1e300 is clamped: 1193:02:47 is 4,294,967 seconds, which is the largest unsigned 32-bit
  // count of milliseconds.
  for (const auto& c : cases) EXPECT_EQ(Formatted(c.pattern, c.args), c.expected) << c.pattern;
}

TEST_F(MessageFormatTest, FormatAppendsAndCopiesOut) {
  auto format = Processor::CreateMessageFormat();
  Variant arg = Text("ab");
  Processor::String out;
  format->Format(out, U("<{0}>"), &arg, 1);
  // The result is the length of the whole output, 4 + 4, not of the part just added.
  EXPECT_EQ(format->Format(out, U("<{0}>"), &arg, 1), 8);
  EXPECT_EQ(Narrow(out), "<ab><ab>");

  const Processor::String pattern = U("<{0}>");
  Processor::UChar16 buffer[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
  // A pattern length of -1 means up to the terminating zero.
  EXPECT_EQ(format->FormatToBuffer(buffer, 4, pattern.Terminated(), -1, &arg, 1), 4);
  EXPECT_EQ(Narrow(Processor::String(buffer, 5)), "<ab>#") << "no room for a terminating zero";
  std::fill(std::begin(buffer), std::end(buffer), '#');
  // The length needed is returned even when nothing is copied, so a caller can compare it with the
  // capacity.
  EXPECT_EQ(format->FormatToBuffer(buffer, 3, pattern.Terminated(), -1, &arg, 1), 4);
  EXPECT_EQ(buffer[0], '#') << "too small: nothing copied";
  // The length 4 cuts the pattern to "<{0}". With room to spare a terminating zero is written, on
  // which the String made from the bare buffer below relies.
  EXPECT_EQ(format->FormatToBuffer(buffer, 8, pattern.Terminated(), 4, &arg, 1), 3);
  EXPECT_EQ(Narrow(Processor::String(buffer)), "<ab");
}

TEST_F(MessageFormatTest, ReportsAndConversionErrors) {
  AssertCapture capture;
  // Each of these five calls still returns a text and makes exactly one report, in the order
  // listed below.
  EXPECT_EQ(Formatted("{}", {Text("a")}), "a");
  EXPECT_EQ(Formatted("{0,bogus}", {Text("a")}), "");
  EXPECT_EQ(Formatted("{0,date}", {Variant()}), "<invalid date>");
  EXPECT_EQ(Formatted("{0,choice,0#x}", {Variant()}), "x");
  EXPECT_EQ(Formatted("{0,time_span}", {Text("1")}), "<invalid time span>");
  EXPECT_EQ(capture.Take(),
            (std::vector<std::string>{
                "Assertion failed: !segments[SEGMENT_ARGUMENT].empty(), file processor/format/form_msi, "
                "line 210",
                "Assertion failed: false, file processor/format/form_msi, line 186",
                "Assertion failed: false, file processor/format/form_msi, line 475",
                "Assertion failed: false, file processor/format/form_msi, line 631",
                "Assertion failed: false, file processor/format/form_msi, line 895",
            }));
  // These two values cannot be converted, so no text stands in for them and the exception reaches
  // the caller.
  EXPECT_THROW(Formatted("{0,ellipsis,5}", {Make([](Variant& v) { v.SetVariant(); })}), Variant::Error);
  EXPECT_THROW(Formatted("{0,size}", {Text("abc")}), Variant::Error);
}

// Each "{" inside a placeholder opens a nested one; a pattern nesting them
// deeply is formatted like any other instead of exhausting the stack.
TEST_F(MessageFormatTest, DeeplyNestedPlaceholders) {
  const std::size_t depth = 100000;
  // None of the braces is closed, so each level yields its last segment and the innermost "x"
  // comes out.
  EXPECT_EQ(Formatted("{0," + std::string(depth, '{') + "x", {Text("a")}), "x");
  std::string choices;
  // Each level picks its "1#" item, whose text is the next level, down to the plain "{0}" in the
  // middle.
  for (std::size_t i = 0; i < depth / 2; ++i) choices += "{0,choice,1#";
  EXPECT_EQ(Formatted(choices + "{0}" + std::string(depth / 2, '}'), {Long(1)}), "1");
}

TEST_F(MessageFormatTest, FormatMessageWithArgument) {
  Variant service = Text("zqs");
  const Processor::String pattern = U("- failed to start service '{0}'.\n");
  // The apostrophes are ordinary characters here, while in ICU's patterns they would quote the
  // placeholder.
  EXPECT_EQ(Narrow(Processor::FormatMessageWithArgument(pattern.Terminated(), service)),
            "- failed to start service 'zqs'.\n");
}

// A test object whose name is found through its property interface.
struct Named {
  // Starts with the test's own reference, so a balanced run ends at 1 again.
  int references = 1;
  bool nameIsText = true;
};
void AddRef(void* o) { ++static_cast<Named*>(o)->references; }
// Only counts and never deletes, because the objects live on the test's stack.
void Release(void* o) { --static_cast<Named*>(o)->references; }

// Declared ahead because the functions below return pointers to tables that in turn hold these
// functions.
extern const Processor::InterfaceTable kObject, kSource, kProperties, kName, kPlain;

// Each interface pointer handed out carries a reference of its own, which the receiver has to
// release.
Processor::InterfacePointer GetSource(void* o) {
  AddRef(o);
  return {o, &kSource};
}
Processor::InterfacePointer Query(void* o, std::uint32_t id) {
  // An empty pointer is the answer for an unknown id, and no reference is taken for it.
  if (id != Processor::kPropertyInterfaceId) return {};
  AddRef(o);
  return {o, &kProperties};
}
Processor::InterfacePointer GetProperty(void* o, const char* name) {
  if (std::string(name) != "Name") return {};
  AddRef(o);
  return {o, &kName};
}
// With a number instead of a text as the name, the engine falls back to GetText and puts the
// result in angle brackets.
void GetValue(void* o, std::int32_t, Variant& out) {
  if (static_cast<Named*>(o)->nameIsText)
    out.SetString(U("Widget"));
  else
    out.SetLong(7);
}
const char* GetText(void*) { return "widget-text"; }

// The name is found step by step: GetSource, Query for the property interface, GetProperty for
// "Name", then GetValue. Each table fills only the slots its own step needs.
const Processor::InterfaceTable kObject = {0x1,     AddRef,  Release, GetSource, nullptr,
                                           nullptr, nullptr, nullptr, nullptr};
const Processor::InterfaceTable kSource = {0x2, AddRef, Release, nullptr, Query, nullptr, nullptr, nullptr, nullptr};
const Processor::InterfaceTable kProperties = {
    Processor::kPropertyInterfaceId, AddRef, Release, nullptr, nullptr, nullptr, nullptr, GetProperty, GetText};
const Processor::InterfaceTable kName = {
    Processor::kPropertyValueInterfaceId, AddRef, Release, nullptr, nullptr, nullptr, GetValue, nullptr, nullptr};
// Without GetSource the search ends at once, and the argument prints as an unknown interface.
const Processor::InterfaceTable kPlain = {0x1, AddRef, Release, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

TEST_F(MessageFormatTest, InterfaceArgumentsShowTheirName) {
  Named named;
  Named unnamed;
  unnamed.nameIsText = false;
  Named plain;
  {
    // The inner block destroys the variants, and with them the references they hold, before the
    // counts are checked.
    const struct {
      Variant value;
      const char* text;
    } cases[] = {
        {Make([&](Variant& v) { v.SetInterface(&named, &kObject); }), "Widget"},
        {Make([&](Variant& v) { v.SetInterface(&unnamed, &kObject); }), "<widget-text>"},
        {Make([&](Variant& v) { v.SetInterface(&plain, &kPlain); }), "<unknown interface>"},
        {Make([&](Variant& v) { v.SetInterface(nullptr, &kObject); }), "<unknown interface>"},
    };
    for (const auto& c : cases) EXPECT_EQ(Formatted("{0}", {c.value}), c.text);
  }
  EXPECT_EQ(named.references, 1) << "every reference taken is released";
  EXPECT_EQ(unnamed.references, 1);
  EXPECT_EQ(plain.references, 1);
}

}  // namespace

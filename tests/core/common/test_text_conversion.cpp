/*
 * Checks the conversions between UTF-8, UTF-16 and the local code page, and the helpers for
 * trimming, environment variables and upper case. Two tables cover the directions between UTF-8
 * and UTF-16 separately, and a round trip then joins them for unpaired surrogates. Results are
 * compared even where the converter reports bad input, because the replacement units are part of
 * what callers get.
 */
#include "core/common/text_conversion.h"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <cstdlib>
#include <string>

namespace {

using Common::UString;

struct Utf8Case {
  // Used as the test's name suffix, so it must be unique in the table and made of letters, digits
  // and underscores.
  const char* name;
  std::string bytes;
  std::size_t length;  // kUpToNul: the whole string
  UString units;
  bool valid;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8ToUtf16Table : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16Table, Converts) {
  const Utf8Case& c = GetParam();
  UString out = {'o', 'l', 'd'};  // replaced, never appended to
  // The converter gets the real size even for kUpToNul rows, so in "a\0b" with length 3 it must
  // find the NUL itself.
  const std::size_t length = c.length == kUpToNul ? c.bytes.size() : c.length;
  EXPECT_EQ(Utf8ToUtf16(out, c.bytes.data(), length), c.valid);
  EXPECT_EQ(out, c.units);
}

// F0 9F 98 80 is U+1F600; less 0x10000 that is 0xF600, whose upper and lower ten bits give D83D
// and DE00. An overlong form is decoded but reported invalid: E0 81 81 yields 0x41. A broken or
// cut sequence gives one U+FFFD for each of its bytes, whereas a complete one above U+10FFFF gives
// a single U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Utf8ToUtf16Table,
    ::testing::Values(
        Utf8Case{"ascii", "abc", kUpToNul, {'a', 'b', 'c'}, true},
        Utf8Case{"two_bytes", "\xC3\xA9", kUpToNul, {0xE9}, true},
        Utf8Case{"three_bytes", "\xE2\x82\xAC", kUpToNul, {0x20AC}, true},
        Utf8Case{"four_bytes", "\xF0\x9F\x98\x80", kUpToNul, {0xD83D, 0xDE00}, true},
        Utf8Case{"largest", "\xF4\x8F\xBF\xBF", kUpToNul, {0xDBFF, 0xDFFF}, true},
        Utf8Case{"overlong_nul", std::string("\xC0\x80", 2), kUpToNul, {0x0000}, false},
        Utf8Case{"overlong_three", "\xE0\x81\x81", kUpToNul, {0x41}, false},
        Utf8Case{"overlong_four", "\xF0\x80\x81\x81", kUpToNul, {0x41}, false},
        Utf8Case{"surrogate_passes", "\xED\xA0\x80", kUpToNul, {0xD800}, true},
        Utf8Case{"stray_continuation", "\x80", kUpToNul, {0xFFFD}, false},
        Utf8Case{"above_unicode", "\xF4\x90\x80\x80", kUpToNul, {0xFFFD}, false},
        Utf8Case{"five_byte_lead", "\xF8\x88\x80\x80\x80", kUpToNul, {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, false},
        Utf8Case{"cut_by_length", "\xC3\xA9", 1, {0xFFFD}, false},
        Utf8Case{"cut_by_wrong_byte", "\xE2\x82x", kUpToNul, {0xFFFD, 0xFFFD, 'x'}, false},
        Utf8Case{"truncated_at_end", "a\xF0\x9F\x98", kUpToNul, {'a', 0xFFFD, 0xFFFD, 0xFFFD}, false},
        Utf8Case{"stops_at_nul", std::string("a\0b", 3), kUpToNul, {'a'}, true},
        Utf8Case{"empty", "", kUpToNul, {}, true}),
    [](const auto& p) { return std::string(p.param.name); });

struct Utf16Case {
  const char* name;
  UString units;
  std::size_t length;
  std::string bytes;
  // Input units used, not bytes written: a surrogate pair counts 2, and a NUL that ends the text
  // is not counted.
  std::size_t consumed;
};

void PrintTo(const Utf16Case& c, std::ostream* os) { *os << c.name; }

class Utf16ToUtf8Table : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToUtf8Table, Converts) {
  const Utf16Case& c = GetParam();
  std::string out = "old";
  const std::size_t length = c.length == kUpToNul ? c.units.size() : c.length;
  const auto [ok, consumed] = Utf16ToUtf8(out, c.units.data(), length);
  EXPECT_TRUE(ok);
  EXPECT_EQ(consumed, c.consumed);
  EXPECT_EQ(out, c.bytes);
}

// A lone surrogate is written as three bytes instead of failing, so D800 gives ED A0 80. With
// length 1 the pair is cut, and its high half D83D is written alone as ED A0 BD. The lone_low
// literal is split because an 'a' right after \x80 would be read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(Vectors, Utf16ToUtf8Table,
                         ::testing::Values(Utf16Case{"ascii", {'a', 'b'}, kUpToNul, "ab", 2},
                                           Utf16Case{"two_bytes", {0xE9}, kUpToNul, "\xC3\xA9", 1},
                                           Utf16Case{"three_bytes", {0x20AC}, kUpToNul, "\xE2\x82\xAC", 1},
                                           Utf16Case{"pair", {0xD83D, 0xDE00}, kUpToNul, "\xF0\x9F\x98\x80", 2},
                                           Utf16Case{"lone_high", {0xD800}, kUpToNul, "\xED\xA0\x80", 1},
                                           Utf16Case{"lone_low",
                                                     {0xDC00, 'a'},
                                                     kUpToNul,
                                                     "\xED\xB0\x80"
                                                     "a",
                                                     2},
                                           Utf16Case{"pair_cut_by_length", {0xD83D, 0xDE00}, 1, "\xED\xA0\xBD", 1},
                                           Utf16Case{"stops_at_nul", {'a', 0, 'b'}, kUpToNul, "a", 1}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(TextConversion, UnpairedSurrogatesSurviveTheRoundTrip) {
  // The low half comes first, so the two neighbours do not form a pair and must come back as two
  // single units.
  const UString units = {'x', 0xDFFF, 0xD800, 'y'};
  std::string bytes;
  Utf16ToUtf8(bytes, units.data(), units.size());
  UString back;
  EXPECT_TRUE(Utf8ToUtf16(back, bytes.data(), bytes.size()));
  EXPECT_EQ(back, units);
}

TEST(TextConversion, NullTextsAreEmpty) {
  EXPECT_TRUE(ToUtf16(nullptr).empty());
  // Bad bytes do not empty the result here; the replacement unit is kept.
  EXPECT_EQ(ToUtf16("\xC3\xA9\xFF"), (UString{0xE9, 0xFFFD}));
}

TEST(TextConversion, TrimCopy) {
  EXPECT_EQ(TrimCopy("\ta b\n"), "a b");
  EXPECT_EQ(TrimCopy(" \r\v\f "), "");
  // 0xA0 is a no-break space in Latin-1, but here it counts as text: the trimming covers ASCII
  // white space.
  EXPECT_EQ(TrimCopy("\xA0x "), "\xA0x");
}

TEST(TextConversion, GetEnvW) {
  const UString name = ToUtf16("DORNICK_TEST_VALUE");
  setenv("DORNICK_TEST_VALUE", "\xC3\xA9t\xC3\xA9", 1);
  EXPECT_EQ(GetEnvW(name.c_str()), (UString{0xE9, 't', 0xE9}));
  setenv("DORNICK_TEST_VALUE", "a\xFF", 1);
  // A value that is not valid UTF-8 gives an empty text, the same as an unset variable, and not a
  // partly replaced one.
  EXPECT_TRUE(GetEnvW(name.c_str()).empty());
  unsetenv("DORNICK_TEST_VALUE");
  EXPECT_TRUE(GetEnvW(name.c_str()).empty());
}

TEST(TextConversion, ToUpperUsesFullCaseMapping) {
  UErrorCode status = U_ZERO_ERROR;
  // Upper case can depend on the locale, as Turkish maps i to a dotted capital, so the test fixes
  // the default first.
  uloc_setDefault("en_US", &status);
  // The result is one unit longer than the input, so the text has to be able to grow.
  UString text = {'a', 0xDF, 0xE9};  // sharp s becomes "SS"
  EXPECT_TRUE(ToUpperUtf16(text));
  EXPECT_EQ(text, (UString{'A', 'S', 'S', 0xC9}));
}

TEST(TextConversion, LocalCodePageIsTheLanguagesOem) {
  UString out;
  EXPECT_TRUE(LocalToUtf16(out, "\x82\x81z", kUpToNul));  // code page 850
  EXPECT_EQ(out, (UString{0xE9, 0xFC, 'z'}));
  // Empty input succeeds and replaces the earlier three units.
  EXPECT_TRUE(LocalToUtf16(out, "", kUpToNul));
  EXPECT_TRUE(out.empty());
}

}  // namespace

/*
 * Exercises a command line splitter in two syntaxes, the token cursor it fills, an error that
 * carries a token property, and a wildcard matcher. Split drives the first two together: it widens
 * the line, lets SplitCommandLine create the enumerator, then walks it with HasToken, GetToken and
 * Next. The good lines and the patterns are parameter tables, so each row runs as a test of its
 * own. Bad input is checked by the error's code, text and raising function.
 */
#include "core/common/cmdline_tokenizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/common/error_text.h"
#include "core/common/text_conversion.h"
#include "core/common/wildcard_match.h"
#include "enterprise/common/strings/utf8.h"

namespace {

using Common::UString;

std::string Utf8(const Common::UString& text) { return ConvertToUtf8(text.c_str()); }

std::vector<std::string> Split(const std::string& line, int syntax) {
  std::unique_ptr<Common::TokenEnumerator> tokens;
  // Held in a named string so that the pointer passed on stays valid while the tokens are read.
  const UString wide = ToUtf16(line.c_str());
  SplitCommandLine(tokens, wide.c_str(), syntax);
  std::vector<std::string> out;
  for (; tokens->HasToken(); tokens->Next()) out.push_back(Utf8(tokens->GetToken()));
  return out;
}

constexpr int kShell = kCommandLineShellSyntax;
constexpr int kQuoteEscape = kCommandLineQuoteEscapeSyntax;

struct SplitCase {
  const char* line;
  int syntax;
  std::vector<std::string> arguments;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SplitCase; without it a failure would show the row as raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << '[' << c.line << "] syntax " << c.syntax; }

class SplitCommandLineTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTable, Splits) { EXPECT_EQ(Split(GetParam().line, GetParam().syntax), GetParam().arguments); }

INSTANTIATE_TEST_SUITE_P(
    Lines, SplitCommandLineTable,
    ::testing::Values(SplitCase{"", kShell, {}}, SplitCase{" \t  ", kShell, {}}, SplitCase{"a  b", kShell, {"a", "b"}},
                      SplitCase{"a\tb", kShell, {"a", "b"}}, SplitCase{"a\nb c", kShell, {"a\nb", "c"}},
                      SplitCase{"\"a b\" c", kShell, {"a b", "c"}}, SplitCase{"\"\"", kShell, {""}},
                      SplitCase{"a\"\"b", kShell, {"ab"}}, SplitCase{"'a b'", kShell, {"a b"}},
                      SplitCase{"'a b'", kQuoteEscape, {"'a", "b'"}}, SplitCase{"a\\ b", kShell, {"a b"}},
                      SplitCase{"\\\"\\'\\\\", kShell, {"\"'\\"}}, SplitCase{"\"a\\\"b\"", kShell, {"a\"b"}},
                      SplitCase{"\"a\\b\"", kShell, {"a\\b"}}, SplitCase{"\"a\"\"b\" c", kShell, {"a\"b", "c"}},
                      SplitCase{"'a\\b\"c'", kShell, {"a\\b\"c"}}, SplitCase{"x\"a b\"'c d'y", kShell, {"xa b'c dy"}},
                      SplitCase{"'a'\"b\"", kShell, {"a\"b"}}, SplitCase{"\"a\" 'b'", kShell, {"a", "b"}},
                      SplitCase{"\\\\\"a b\"", kQuoteEscape, {"\\a b"}},
                      SplitCase{"\\\"a b", kQuoteEscape, {"\"a", "b"}}, SplitCase{"\\\\\\\"a", kQuoteEscape, {"\\\"a"}},
                      SplitCase{"a\\\\b\\", kQuoteEscape, {"a\\\\b\\"}},
                      SplitCase{"\"a\\\"b\" c", kQuoteEscape, {"a\"b", "c"}}));

// In the shell syntax a final backslash has nothing to escape, and the error comes from Get. The
// other lines end inside a quoted part: in a "b""c the doubled quote is a literal one and the part
// it continues is never closed.
TEST(SplitCommandLine, BadLinesRaiseError10) {
  struct BadLine {
    const char* line;
    int syntax;
    const char* function;
  };
  for (const BadLine& c : {BadLine{"a\\", kShell, "Get"}, BadLine{"\"abc", kShell, "ReadUntilQuote"},
                           BadLine{"'abc", kShell, "ReadUntilQuote"}, BadLine{"a \"b\"\"c", kShell, "ReadUntilQuote"},
                           BadLine{"\"abc", kQuoteEscape, "ReadUntilQuote"}}) {
    try {
      Split(c.line, c.syntax);
      // Reached only when Split does not throw; without it such a line would pass unnoticed.
      ADD_FAILURE() << c.line;
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), 10u) << c.line;
      EXPECT_EQ(Utf8(error.GetText()), "Failed to parse command line.");
      EXPECT_STREQ(error.GetLocation().file, "core/common/cmdline_tokenizer");
      EXPECT_STREQ(error.GetLocation().function, c.function) << c.line;
    }
  }
}

TEST(TokenEnumerator, CursorAndError11) {
  const UString x = ToUtf16("x");
  const unsigned short* strings[] = {x.c_str()};
  std::unique_ptr<Common::TokenEnumerator> tokens;
  // The range is half open: `strings + 1` is one past the single token.
  CreateTokenEnumerator(tokens, strings, strings + 1);
  ASSERT_TRUE(tokens->HasToken());
  EXPECT_EQ(tokens->GetToken(), x);
  tokens->Next();
  EXPECT_FALSE(tokens->HasToken());
  // The first round calls GetToken and the second Next, both on the same exhausted cursor, so the
  // first error must not change how the second call fails.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      // The cast gives both branches the type void, which the conditional operator needs here.
      attempt == 0 ? (void)tokens->GetToken() : tokens->Next();
      ADD_FAILURE();
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), 11u);
      EXPECT_EQ(Utf8(error.GetText()), "Failed to get data. No data is available.");
      EXPECT_STREQ(error.GetLocation().function, attempt == 0 ? "GetToken" : "Next");
    }
  }
  const unsigned short* withNull[] = {x.c_str(), nullptr};
  // A null inside the range is refused when the enumerator is created, not later when the cursor
  // reaches it.
  EXPECT_THROW(CreateTokenEnumerator(tokens, withNull, withNull + 2), std::logic_error);
}

TEST(TokenError, CarriesTheTokenProperty) {
  char name[] = "product_name";
  const UString message = ToUtf16("Resource string not found.");
  const Common::ErrorImpl error(25, message.c_str(), name, Common::ErrorLocation{0x30, "r", "GetStringResource", 4});
  std::strcpy(name, "changed");  // the token was copied
  EXPECT_EQ(error.GetCode(), 25u);
  EXPECT_EQ(error.GetText(), message);
  EXPECT_STREQ(error.GetAnsi("token"), "product_name");
  EXPECT_STREQ(error.GetAnsi("$module"), "dornick_Fennwave_lxa64_22750");
  // Property names are case-sensitive.
  EXPECT_EQ(error.GetAnsi("Token"), nullptr);
  EXPECT_STREQ(error.GetFieldNames(), "token,$module");
  // A text property read as a number gives 0.
  EXPECT_EQ(error.GetNumber("token"), 0);
  EXPECT_NE(Utf8(FormatErrorChain(error)).find("\n| token: product_name\n"), std::string::npos);

  const Common::Error copy = error;  // travels as a plain Common::Error
  Common::Error wrapped(0x620001, "outer", Common::ErrorLocation{});
  wrapped.AddReason(copy);
  // The token is found through a plain Common::Error, so it must live in the shared node and not
  // in the ErrorImpl object.
  EXPECT_STREQ(wrapped.GetReason().GetAnsi("token"), "product_name");
  Common::Error cloned = copy;  // shared head: AddReason clones the token node
  cloned.AddReason(Common::Error(5, Common::ErrorLocation{}));
  // The clone gives `cloned` a node of its own, while `error` and `copy` go on sharing the first
  // one.
  EXPECT_NE(cloned.GetInfo(), error.GetInfo());
  EXPECT_STREQ(cloned.GetAnsi("token"), "product_name");
  EXPECT_EQ(cloned.GetText(), message);

  // Code 0 means no error, even when a text and a token are given.
  EXPECT_FALSE(Common::ErrorImpl(0, message.c_str(), "x", Common::ErrorLocation{}));
  // The std::string makes this a comparison of contents; two char pointers would be compared by
  // address.
  EXPECT_EQ(Common::ErrorImpl(6, message.c_str(), Common::ErrorLocation{}).GetFieldNames(), std::string("$module"));
}

struct LikeCase {
  const char* text;
  const char* pattern;
  bool match;
};

void PrintTo(const LikeCase& c, std::ostream* os) { *os << '[' << c.text << "] LIKE [" << c.pattern << ']'; }

class WildcardMatchTable : public ::testing::TestWithParam<LikeCase> {};

TEST_P(WildcardMatchTable, Matches) {
  // The whole text must match, so a run has to be able to extend past its first candidate: for
  // "abxb" and "%b", stopping at the first b would leave "xb" over. By the rows, an empty pattern
  // matches "abc", and a backslash does not make the following % literal.
  EXPECT_EQ(WildcardMatch(ToUtf16(GetParam().text), ToUtf16(GetParam().pattern), '%', '_'), GetParam().match);
}

INSTANTIATE_TEST_SUITE_P(Patterns, WildcardMatchTable,
                         ::testing::Values(LikeCase{"abc", "a%", true}, LikeCase{"abc", "%c", true},
                                           LikeCase{"abc", "a_c", true}, LikeCase{"abc", "%", true},
                                           LikeCase{"abc", "abc", true}, LikeCase{"abc", "ab", false},
                                           LikeCase{"abc", "a_", false}, LikeCase{"abc", "ABC", false},
                                           LikeCase{"abxb", "%b", true}, LikeCase{"abxbc", "a%b", false},
                                           LikeCase{"aXbYb", "a%b%b", true}, LikeCase{"abc", "", true},
                                           LikeCase{"", "", true}, LikeCase{"", "%%", true}, LikeCase{"", "_", false},
                                           LikeCase{"", "a", false}, LikeCase{"a%c", "a\\%c", false}));

}  // namespace

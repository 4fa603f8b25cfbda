/*
 * Checks how text is split into expressions at a set of tokens, first through a table of inputs
 * and then through the raw order of events the parser sends to its analyzer. The table cases
 * convert UTF-8 to UTF-16, collect the expressions through a writer and convert them back for
 * comparison. The remaining cases cover the refused token sets, the byte classification and the
 * UTF-8 wrappers, with error codes, texts and locations matched exactly.
 */
#include "enterprise/common/strings/token_parser.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/text_conversion.h"
#include "enterprise/common/strings/utf8.h"

namespace {

using Common::UString;

// Goes through c_str(), so text after an embedded NUL would be lost; the inputs here have none.
std::string Utf8(const Common::UString& text) { return ConvertToUtf8(text.c_str()); }

// Returns only the expressions. The tokens between them are not in the result, so a case that
// cares about them needs its own analyzer.
std::vector<std::string> Tokenize(const std::string& text, const std::vector<std::string>& tokens,
                                  const std::string& escape) {
  TokenizerOptions options;
  for (const auto& t : tokens) options.tokens.insert(ToUtf16(t.c_str()));
  options.escape = ToUtf16(escape.c_str());
  std::vector<UString> expressions;
  // The writer appends through the iterator, so `expressions` has to outlive it.
  Core::ExpressionWriter writer(std::back_inserter(expressions));
  TokenizeString(ToUtf16(text.c_str()), options, writer);
  std::vector<std::string> out;
  for (const auto& e : expressions) out.push_back(Utf8(e));
  return out;
}

struct TokenizeCase {
  const char* text;
  std::vector<std::string> tokens;
  const char* escape;
  std::vector<std::string> expressions;
};

// googletest finds this by argument type and uses it to print the case, where it would otherwise
// dump the struct's bytes.
void PrintTo(const TokenizeCase& c, std::ostream* os) { *os << '[' << c.text << ']'; }

class TokenizeTable : public ::testing::TestWithParam<TokenizeCase> {};

TEST_P(TokenizeTable, Expressions) {
  const TokenizeCase& c = GetParam();
  EXPECT_EQ(Tokenize(c.text, c.tokens, c.escape), c.expressions);
}

// The longest token wins: "a===b" is cut at "==" and then at "=", which leaves an empty expression
// between them. The escape stays in the output, and an escaped escape does not protect what
// follows, so "\\\\,x" is still cut at the comma. Empty text gives no expression when there are
// tokens, but one empty expression when there are none.
INSTANTIATE_TEST_SUITE_P(
    Texts, TokenizeTable,
    ::testing::Values(
        TokenizeCase{"6.9.1", {"."}, "", {"6", "9", "1"}}, TokenizeCase{"6..9", {"."}, "", {"6", "", "9"}},
        TokenizeCase{"6.", {"."}, "", {"6", ""}}, TokenizeCase{".6", {"."}, "", {"", "6"}},
        TokenizeCase{"", {"."}, "", {}}, TokenizeCase{"a.b", {}, "", {"a.b"}}, TokenizeCase{"", {}, "", {""}},
        TokenizeCase{"a==b", {"=", "=="}, "", {"a", "b"}}, TokenizeCase{"a=b", {"=", "=="}, "", {"a", "b"}},
        TokenizeCase{"a===b", {"=", "=="}, "", {"a", "", "b"}}, TokenizeCase{"a\\,b,c", {","}, "\\", {"a\\,b", "c"}},
        TokenizeCase{"\\\\,x", {","}, "\\", {"\\\\", "x"}}, TokenizeCase{"a,", {","}, "\\", {"a", ""}},
        TokenizeCase{",", {","}, "\\", {"", ""}}, TokenizeCase{"abc", {","}, "\\", {"abc"}},
        TokenizeCase{"", {","}, "\\", {}}, TokenizeCase{"a\\b", {}, "\\", {"a\\b"}}));

// Every token is reported after exactly one expression.
TEST(Tokenize, EventOrder) {
  // Records each callback as a letter and its text. For "a..b" the two adjacent dots give an empty
  // expression, seen as a bare E between two T events.
  struct Recorder : Core::TokenAnalyzer {
    std::string events;
    void OnBegin() override { events += "B"; }
    void OnToken(const UString& t) override { events += "T" + Utf8(t); }
    void OnExpression(const UString& e) override { events += "E" + Utf8(e); }
    void OnEnd() override { events += "Z"; }
  } recorder;
  TokenizerOptions options;
  options.tokens = {ToUtf16(".")};
  TokenizeString(ToUtf16("a..b"), options, recorder);
  EXPECT_EQ(recorder.events, "BEaT.ET.EbZ");
}

// An empty token is refused even beside a valid one, and before anything reaches the writer.
TEST(Tokenize, EmptyTokensAreRefused) {
  TokenizerOptions options;
  options.tokens = {UString(), ToUtf16(".")};
  std::vector<UString> expressions;
  Core::ExpressionWriter writer(std::back_inserter(expressions));
  try {
    TokenizeString(ToUtf16("a.b"), options, writer);
    ADD_FAILURE();
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0xE60001u);
    EXPECT_EQ(Utf8(error.GetText()), "Empty tokens are not allowed.");
    EXPECT_STREQ(error.GetLocation().function, "EnsureThereIsNoEmptyToken");
  }
  EXPECT_TRUE(expressions.empty());
  try {
    // The parser itself refuses an empty set with a code of its own, while TokenizeString accepts
    // one and returns the text whole, as the table's "a.b" case shows.
    TokenParser parser(ToUtf16("a"), {}, writer);
    ADD_FAILURE();
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0xE60002u);
    EXPECT_EQ(Utf8(error.GetText()), "An empty list of tokens was provided to the parser as an argument.");
  }
}

TEST(IsTextByte, OnlyAsciiWhiteSpaceIsNotText) {
  for (unsigned char b : {' ', '\t', '\n', '\v', '\f', '\r'}) EXPECT_FALSE(IsTextByte(b)) << int(b);
  // The counter is wider than a byte on purpose: an unsigned char would wrap from 0xFF to 0 and
  // the loop would never end.
  for (unsigned b = 0x80; b <= 0xFF; ++b) EXPECT_TRUE(IsTextByte(static_cast<unsigned char>(b))) << b;
  EXPECT_TRUE(IsTextByte('a'));
}

// The two directions differ in strictness. A lone surrogate is written out as three bytes, 0xD800
// becoming ED A0 80, whereas malformed UTF-8 throws on the way in.
TEST(Utf8Wrappers, ThrowOnlyForInvalidUtf8) {
  const unsigned short lone[] = {'a', 0xD800, 0};
  EXPECT_EQ(ConvertToUtf8(lone), "a\xED\xA0\x80");
  EXPECT_EQ(ConvertFromUtf8("caf\xC3\xA9"), (UString{'c', 'a', 'f', 0xE9}));
  try {
    // The byte 0xFF cannot occur anywhere in valid UTF-8.
    ConvertFromUtf8("bad\xFF");
    ADD_FAILURE();
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0xE60004u);
    EXPECT_EQ(Utf8(error.GetText()), "Failed to convert text from UTF-8 to UTF-16.");
    EXPECT_STREQ(error.GetLocation().file, "enterprise/common/strings/utf8");
    EXPECT_STREQ(error.GetLocation().function, "ConvertFromUtf8");
    EXPECT_EQ(error.GetLocation().line, 32u);
  }
}

}  // namespace

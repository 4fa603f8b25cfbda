/*
 * Checks the text helpers against literal results: UTF-16 to UTF-8, placeholder formatting,
 * Base64, and the rendering of an error with its reason. The inputs sit at the edges of each
 * helper, such as null pointers, the largest and smallest integers and characters outside ASCII.
 * Each test stands alone.
 */
#include "enterprise/tools/register_agent/registration_rest_api/text_helpers.h"

#include <gtest/gtest.h>

namespace {

TEST(RegistrationText, Utf16ToUtf8String) {
  const unsigned short empty[] = {0};
  // The pair encodes U+1F600: (0xD83D - 0xD800) * 0x400 + (0xDE00 - 0xDC00) + 0x10000, which takes
  // four bytes in UTF-8.
  const unsigned short text[] = {u'a', 0x00E9, 0xD83D, 0xDE00, 0};
  EXPECT_EQ(Utf16ToUtf8String(nullptr), "");
  EXPECT_EQ(Utf16ToUtf8String(empty), "");
  EXPECT_EQ(Utf16ToUtf8String(text), "a\xC3\xA9\xF0\x9F\x98\x80");  // the surrogate pair joined
}

TEST(RegistrationText, FormatWithNumberPrintsTheNumberUnsigned) {
  // The largest 32-bit value would print as -1 if it passed through a signed type.
  EXPECT_EQ(FormatWithNumber("Unexpected error. Return code: {0}", 4294967295u),
            "Unexpected error. Return code: 4294967295");
  EXPECT_EQ(FormatWithNumber("certificate_{0}_name", 3), "certificate_3_name");
  EXPECT_EQ(FormatWithNumber("no placeholder", 7), "no placeholder");
}

}  // namespace

namespace {

TEST(RegistrationText, FormattingFamily) {
  EXPECT_EQ(FormatWithStringAndNumber("{0} has {1}", "disk", 18446744073709551615ull), "disk has 18446744073709551615");
  EXPECT_EQ(FormatWithStringAndNumber("{0}:{1}", nullptr, 0), ":0");
  const unsigned short host[] = {u'h', 0x00E9, 0};
  EXPECT_EQ(FormatWithUtf16AndNumber("{0}:{1}", host, 443), "h\xC3\xA9:443");
  EXPECT_EQ(FormatWithUtf16AndNumber("{0}:{1}", nullptr, 1), ":1");
  EXPECT_EQ(FormatWithSignedAndUnsigned("too big - {0}, default {1}", -1, 43234), "too big - -1, default 43234");
  // INT64_MIN has no positive counterpart in 64 bits, so its sign cannot be handled by plain
  // negation. The unused second argument is ignored.
  EXPECT_EQ(FormatWithSignedAndUnsigned("{0}", INT64_MIN, 0), "-9223372036854775808");
}

TEST(RegistrationText, EncodeBase64Vectors) {
  // RFC 4648, section 10, and bytes above 0x7F.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFF\xFE\x00", 3), "//4A"},
  };
  // In the last row the explicit length 3 keeps the zero byte; its bits regroup as 63, 63, 56, 0,
  // hence "//4A".
  for (const auto& [bytes, text] : cases) EXPECT_EQ(EncodeBase64(bytes), text) << bytes;
}

TEST(RegistrationText, ErrorToUtf8StringRendersTheChain) {
  const unsigned short outer[] = {u'o', u'u', u't', u'e', u'r', u' ', 0x00E9, 0};
  Common::Error error(0x25E0005, outer, DORNICK_ERROR_HERE);
  // The outer message is UTF-16 and the reason's is narrow, so the rendering has to bring both
  // into one UTF-8 text.
  error.AddReason(Common::Error(0x40002, "inner", DORNICK_ERROR_HERE));
  const std::string text = ErrorToUtf8String(error);
  EXPECT_NE(text.find("outer \xC3\xA9"), std::string::npos) << text;
  EXPECT_NE(text.find("\n|"), std::string::npos) << text;
  EXPECT_GT(text.find("inner"), text.find("outer")) << text;
}

}  // namespace

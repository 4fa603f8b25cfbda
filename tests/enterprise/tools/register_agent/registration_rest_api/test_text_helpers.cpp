#include "enterprise/tools/register_agent/registration_rest_api/text_helpers.h"

#include <gtest/gtest.h>

namespace {

TEST(RegistrationText, Utf16ToUtf8String) {
  const unsigned short empty[] = {0};
  const unsigned short text[] = {u'a', 0x00E9, 0xD83D, 0xDE00, 0};
  EXPECT_EQ(Utf16ToUtf8String(nullptr), "");
  EXPECT_EQ(Utf16ToUtf8String(empty), "");
  EXPECT_EQ(Utf16ToUtf8String(text), "a\xC3\xA9\xF0\x9F\x98\x80");  // the surrogate pair joined
}

TEST(RegistrationText, FormatWithNumberPrintsTheNumberUnsigned) {
  EXPECT_EQ(FormatWithNumber("Unexpected error. Return code: {0}", 4294967295u),
            "Unexpected error. Return code: 4294967295");
  EXPECT_EQ(FormatWithNumber("certificate_{0}_name", 3), "certificate_3_name");
  EXPECT_EQ(FormatWithNumber("no placeholder", 7), "no placeholder");
}

}  // namespace

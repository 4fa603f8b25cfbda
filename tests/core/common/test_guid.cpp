#include "core/common/guid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/common/random.h"

namespace {

const Common::Guid kSample = {0x0123ABCD, 0x45EF, 0x4A01, {0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67}};

TEST(Guid, TextFormIsUpperCaseWithoutBraces) {
  char text[37];
  GuidToText(text, kSample);
  EXPECT_STREQ(text, "0123ABCD-45EF-4A01-89AB-CDEF01234567");
  EXPECT_EQ(GuidToString(kSample), "0123ABCD-45EF-4A01-89AB-CDEF01234567");
}

TEST(Guid, GeneratedIsVersion4Variant10AndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    Common::Guid g;
    ASSERT_TRUE(GuidGenerate(g, false));
    std::string text = GuidToString(g);
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
    EXPECT_TRUE(IsGuidLayout(text.c_str()));
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Guid, TrueFlagIsRefused) {
  Common::Guid g = kSample;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(GuidGenerate(g, true));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Assertion failed: false"), std::string::npos);
}

TEST(Guid, FromString) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"0123ABCD-45EF-4A01-89AB-CDEF01234567", true},
      {"0123abcd-45ef-4a01-89ab-cdef01234567", true},          // lower case reads too
      {"0123ABCD-45EF-4A01-89AB-CDEF01234567 trailing", true},  // text after the fields is ignored
      {"0123ABCD-45EF-4A01-89AB-CDEF012345", false},            // too few fields
      {"{0123ABCD-45EF-4A01-89AB-CDEF01234567}", false},
      {"not a guid", false},
  };
  for (const auto& c : cases) {
    Common::Guid g{};
    EXPECT_EQ(GuidFromString(g, c.text), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(std::memcmp(&g, &kSample, sizeof g), 0) << c.text;
    } else {
      EXPECT_EQ(g.Data1, 0u) << "left unchanged: " << c.text;
    }
  }
  Common::Guid g = kSample;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(GuidFromString(g, nullptr));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Assertion failed: t,"), std::string::npos);
}

TEST(Guid, Layout) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"0123ABCD-45EF-4A01-89AB-CDEF01234567", true},
      {"ZZZZZZZZ-zzzz-QQQQ-xxxx-YYYYYYYYYYYY", true},  // any letter
      {"0123ABCD 45EF-4A01 89AB CDEF01234567", true},  // spaces as separators
      {"{0123ABCD-45EF-4A01-89AB-CDEF01234567}", true},
      {"0123ABCD-45EF-4A01-89AB-CDEF0123456", false},    // 35
      {"0123ABCD-45EF-4A01-89AB-CDEF012345678", false},  // 37
      {"{0123ABCD-45EF-4A01-89AB-CDEF01234567", false},  // one brace
      {"0123ABCD-45EF-4A01-89AB-CDEF01234567}", false},
      {"0123ABCD_45EF-4A01-89AB-CDEF01234567", false},
      {"0123ABC!-45EF-4A01-89AB-CDEF01234567", false},
      {"0123ABCD-45EF-4A01-89ABC-DEF01234567", false},  // groups shifted
  };
  for (const auto& c : cases) EXPECT_EQ(IsGuidLayout(c.text), c.ok) << c.text;
}

TEST(Random, FillsEveryByteAndZeroSizeSucceeds) {
  EXPECT_TRUE(ReadRandomBytes(nullptr, 0, false));
  for (bool blocking : {false, true}) {
    // A byte that stays 0 in all of many 4 KiB draws would show an unfilled tail.
    unsigned char seen[4096] = {};
    for (int round = 0; round < 8; ++round) {
      unsigned char buffer[4096] = {};
      ASSERT_TRUE(ReadRandomBytes(buffer, sizeof buffer, blocking));
      for (std::size_t i = 0; i < sizeof buffer; ++i) seen[i] |= buffer[i];
    }
    for (std::size_t i = 0; i < sizeof seen; ++i) ASSERT_NE(seen[i], 0) << i << " blocking " << blocking;
  }
}

}  // namespace

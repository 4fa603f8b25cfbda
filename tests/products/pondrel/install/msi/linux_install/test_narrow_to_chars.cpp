// Low bytes of UTF-16 text: what callers that want plain bytes get.
#include <gtest/gtest.h>

#include <string>

#include "products/pondrel/install/msi/linux_install/narrow_to_chars.h"

namespace {

// The high byte is dropped without any conversion: 0x0141 becomes 0x41 and 0x0416 becomes 0x16.
TEST(NarrowToChars, KeepsTheLowByteOfEachUnit) {
  const struct {
    const char* name;
    Common::UString text;
    std::string narrow;
  } cases[] = {
      {"ascii", {'r', 'p', 'm', '-', '4'}, "rpm-4"},
      {"latin1_kept", {0x00C4, 'x'}, "\xC4x"},
      {"beyond_latin1_garbled", {0x0141, 0x0416}, "\x41\x16"},
      {"empty", {}, ""},
  };
  for (const auto& c : cases) {
    // Starts with a buffer of its own, so a call that left the result untouched would show as "?".
    std::unique_ptr<char[]> result(new char[1]{'?'});
    NarrowToChars(result, c.text.c_str());
    ASSERT_NE(result, nullptr) << c.name;
    EXPECT_EQ(std::string(result.get()), c.narrow) << c.name;
  }
}

// The earlier buffer must not survive: null text leaves a null result, which callers can tell from
// the empty string.
TEST(NarrowToChars, NullGivesNull) {
  std::unique_ptr<char[]> result(new char[1]{'?'});
  NarrowToChars(result, nullptr);
  EXPECT_EQ(result, nullptr);
}

}  // namespace

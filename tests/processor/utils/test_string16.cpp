/*
 * Checks that a 16-bit string owns its text, so that editing a copy leaves its source alone, that
 * a null pointer gives an empty string, and that 8-bit input is decoded as UTF-8.
 */
#include "processor/utils/string16.h"

#include <gtest/gtest.h>

#include "tests/processor/text_helpers.h"

namespace {

TEST(ProcessorStringTest, OwnsEditsAndComparesItsText) {
  const Processor::UChar16 wide[] = {'a', 'b', 0};
  Processor::String text(wide);
  Processor::String copy(text);
  copy.SetAt(0, 'x');
  copy.Append(U("cd")).Append(static_cast<Processor::UChar16>('!'));
  EXPECT_EQ(Narrow(text), "ab");
  EXPECT_EQ(Narrow(copy), "xbcd!");
  EXPECT_EQ(copy.Length(), 5u);
  EXPECT_EQ(copy.Terminated()[5], 0);
  EXPECT_LT(text.Compare(copy), 0);
  EXPECT_TRUE(U("ab") == text);
  EXPECT_TRUE(Processor::String(static_cast<const Processor::UChar16*>(nullptr)).IsEmpty());
}

TEST(ProcessorStringTest, EightBitTextIsReadAsUtf8) {
  Processor::String text("caf\xC3\xA9");
  // Five bytes give four units, because C3 A9 decodes to the single unit 0xE9.
  ASSERT_EQ(text.Length(), 4u);
  EXPECT_EQ(text[3], 0xE9);
  EXPECT_TRUE(Processor::String(static_cast<const char*>(nullptr)).IsEmpty());
}

}  // namespace

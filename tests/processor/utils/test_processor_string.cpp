/*
 * Checks that each byte widens to one 16-bit unit without UTF-8 decoding, both directly and
 * through a variant's identifier.
 */
#include "processor/utils/processor_string.h"

#include <gtest/gtest.h>

#include "processor/utils/variant.h"

namespace {

TEST(MakeProcessorStringTest, BytesBecomeUnitsWithoutDecoding) {
  // C3 A9 is one character in UTF-8, so decoding would give fewer than four units; FF must become
  // 00FF, not a sign-extended FFFF.
  const Processor::String text = Processor::MakeProcessorString("\xC3\xA9/\xFF");
  ASSERT_EQ(text.Length(), 4u);
  EXPECT_EQ(text[0], 0x00C3);
  EXPECT_EQ(text[1], 0x00A9);
  EXPECT_EQ(text[2], '/');
  EXPECT_EQ(text[3], 0x00FF);
  EXPECT_TRUE(Processor::MakeProcessorString(nullptr).IsEmpty());

  Processor::String out = Processor::String().AppendAscii("old");
  Processor::MakeProcessorString(out, "\xC3\xA9");
  EXPECT_EQ(out, Processor::MakeProcessorString("\xC3\xA9")) << "out is replaced";
  Processor::MakeProcessorString(out, nullptr);
  EXPECT_TRUE(out.IsEmpty());
}

TEST(MakeProcessorStringTest, IdentifierVariantsConvertThroughIt) {
  Processor::Variant identifier;
  identifier.SetIdentifier("caf\xC3\xA9");
  EXPECT_EQ(Processor::ToText(identifier), Processor::MakeProcessorString("caf\xC3\xA9"));
}

}  // namespace

/*
 * Checks the tables that turn enumerator values into names: the one for variant tags, tables built
 * from declaration strings, and the error thrown for a value that has no name.
 */
#include "processor/string_enum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/common/error.h"
#include "tests/processor/text_helpers.h"

namespace {

TEST(StringEnumTest, NamesTheVariantTags) {
  const Processor::StringEnumTable& table = Processor::GetVariantTypeTable();
  EXPECT_STREQ(Processor::ToString(table, 0), "TDate");
  EXPECT_STREQ(Processor::ToString(table, 4), "TString");
  EXPECT_STREQ(Processor::ToString(table, 13), "TEmpty");
  EXPECT_EQ(table.count, 14);
}

TEST(StringEnumTest, UnknownValueThrowsItsError) {
  try {
    // The 14 tags run from 0 to 13, so 14 is the first value without a name.
    Processor::ToString(Processor::GetVariantTypeTable(), 14);
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0x10073u);
    EXPECT_EQ(Narrow(Processor::String(error.GetText())),
              "Failed to convert value '14' of enumerator 'Type' to a string value.");
    EXPECT_STREQ(error.GetAnsi("EnumTypeName"), "Type");
    EXPECT_STREQ(error.GetAnsi("ErrorValue"), "14");
    EXPECT_STREQ(error.GetAnsi("$module"), "dornick_Fennwave_lxa64_22750");
    EXPECT_STREQ(error.GetFieldNames(), "ErrorValue,EnumTypeName,$module");
    const Common::ErrorLocation where = error.GetLocation();
    EXPECT_STREQ(where.file, "processor/string_enum");
    EXPECT_STREQ(where.function, "ToString");
    EXPECT_EQ(where.line, 129u);
  }
}

TEST(StringEnumTest, DeclarationsGiveNamesAndValues) {
  // An entry without a number takes the previous value plus one: C is 6 after B = 5, and F is 3
  // after E's 2. The first starts at 0, and a tab can stand before the number in place of an
  // equals sign.
  const Processor::StringEnumTable table("Probe", {"A", "B = 5", "C", "D = 9", "E\t2", "F"});
  const struct {
    const char* name;
    int value;
  } expected[] = {{"A", 0}, {"B", 5}, {"C", 6}, {"D", 9}, {"E", 2}, {"F", 3}};
  // Must stop the test on a mismatch, since the loop indexes both lists by the same count.
  ASSERT_EQ(table.entries.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(table.entries[i].name, expected[i].name);
    EXPECT_EQ(table.entries[i].value, expected[i].value) << expected[i].name;
  }
  // The first entry with the value wins.
  const Processor::StringEnumTable twice("Twice", {"X = 1", "Y = 1"});
  EXPECT_STREQ(Processor::ToString(twice, 1), "X");
}

}  // namespace

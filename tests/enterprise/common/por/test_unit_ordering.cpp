/*
 * Pins the order that CompareUnits gives to units and checks that it agrees with UnitsEqual,
 * ValuesEqual and UnitLess. SamplesByKind feeds two sweeps: one compares units of different kinds,
 * where the kind's index alone decides, the other compares all samples with each other in both
 * directions. The sweeps would accept an order that is consistently reversed inside a kind, so a
 * table of hand-written cases fixes the sign there. A group's position in the sample table must
 * equal the index GetValueTypeIndex reports for its units.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "enterprise/common/por/unit_equality.h"
#include "enterprise/common/por/unit_ordering.h"
#include "enterprise/common/por/value_type.h"
#include "tests/enterprise/common/por/test_units.h"

namespace {

using namespace PorTest;
using Por::Util::CompareUnits;
using Por::Util::UnitsEqual;

// Shared by the error samples, so that two errors built with it differ in their code alone, 5
// against 7.
const Common::ErrorLocation kHere = Common::MakeErrorLocation("test", "f", 1);
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Sample {
  Ptr unit;
  // Set by hand, also where the NaN sits inside an array or composite. Pairs with such a unit are
  // left out of the check that swapping the sides flips the sign.
  bool nan = false;  // holds a NaN somewhere
};

// Several units of every kind (index = position), values chosen to meet
// each kind's edge cases.
std::vector<std::vector<Sample>> SamplesByKind() {
  // g1 and g2 differ only in the last byte. g3 sets the top bit of the first field, which would
  // turn negative if it were read as a signed number.
  const Common::Guid g1{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  const Common::Guid g2{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 12}};
  const Common::Guid g3{0x80000000u, 0, 0, {}};
  return {
      {{Nil()}, {Nil()->With("t", Int(1))}},
      {{Bool(false)}, {Bool(true)}},
      {{Byte(0)}, {Byte(200)}},
      {{SByte(-1)}, {SByte(5)}},
      {{Word(1)}, {Word(65535)}},
      {{SWord(-300)}, {SWord(2)}},
      {{DWord(1)}, {DWord(0xFFFFFFFFu)}},
      {{Int(-5)}, {Int(5)}, {Int(5)->With("x", Int(1))}, {Int(5)->With("x", Int(2))}},
      {{QWord(1)}, {QWord(~0ull)}},
      {{SQWord(-1)}, {SQWord(5)}},
      {{Double(0.5)}, {Double(-0.0)}, {Double(-1e300)}, {Double(kNaN), true}},
      {{BlobOf({})}, {BlobOf({1, 2})}, {BlobOf({1, 2, 0})}, {BlobOf({2})}, {BlobOf({1, 9})}},
      {{GuidOf(g1)}, {GuidOf(g2)}, {GuidOf(g3)}},
      {{Str("")}, {Str("ab")}, {Str("abc")}, {Str("b")}, {Str(u"\xFFFF")}},
      {{Err(Common::Error())}, {Err(Common::Error(5, kHere))}, {Err(Common::Error(7, kHere))}},
      {{Arr({})},
       {Arr({Int(9)})},
       {Arr({Int(1), Int(2)})},
       {Arr({Int(1), Int(3)})},
       {Arr({Double(kNaN)}), true},
       {Arr({Int(1), Int(2)->With("t", Nil())})}},
      {{Comp({})},
       {Comp({{"x", Int(1)}})},
       {Comp({{"x", Int(1)}, {"y", Int(2)}})},
       {Comp({{"x", Int(1)}, {"z", Int(0)}})},
       {Comp({{"x", Int(1)}, {"y", Int(0)}})},
       {Comp({{"", Int(1)}})},
       {Comp({{"x", Double(kNaN)}}), true}},
  };
}

TEST(UnitOrdering, KindTableOrdersByIndexAcrossKinds) {
  const auto samples = SamplesByKind();
  // The loops below run to a literal 17, so a missing row has to end the test here, before
  // samples[i] reads past the end. A new kind changes all three numbers.
  ASSERT_EQ(samples.size(), 17u);
  for (int i = 0; i < 17; ++i) {
    for (const Sample& a : samples[i]) {
      ASSERT_EQ(Por::Util::GetValueTypeIndex(*a.unit), i);
      for (int j = 0; j < 17; ++j) {
        if (i == j) continue;
        for (const Sample& b : samples[j]) {
          // Neither value nor traits may matter here: Byte(200) has index 2 and SByte(-1) index 3,
          // so the result is -1 although 200 is the larger number.
          EXPECT_EQ(CompareUnits(*a.unit, *b.unit), i < j ? -1 : 1) << i << " against " << j;
          EXPECT_FALSE(Por::Util::ValuesEqual(*a.unit, *b.unit)) << i << " against " << j;
        }
      }
    }
  }
}

TEST(UnitOrdering, GeneratedUnitsGiveATotalOrderExceptWithNaN) {
  std::vector<Sample> all;
  for (const auto& kind : SamplesByKind())
    for (const Sample& s : kind) all.push_back(s);
  // Equal but distinct objects, and units without a value.
  all.push_back({Str("ab")});
  all.push_back({Comp({{"x", Int(1)}, {"y", Int(2)}})});
  all.push_back({Int(5)->With("x", Int(1))});
  // Two objects, so that a valueless unit also meets another one and not just itself. No sign is
  // fixed for them; both directions and UnitsEqual merely have to agree.
  all.push_back({NoValue()});
  all.push_back({NoValue()});
  for (const Sample& a : all) {
    for (const Sample& b : all) {
      const int ab = CompareUnits(*a.unit, *b.unit);
      const int ba = CompareUnits(*b.unit, *a.unit);
      ASSERT_TRUE(ab == -1 || ab == 0 || ab == 1) << ab;
      // A NaN unit is 0 against itself only, as it is equal only to itself.
      EXPECT_EQ(ab == 0, UnitsEqual(*a.unit, *b.unit));
      EXPECT_EQ(Por::Util::UnitLess(*a.unit, *b.unit), ab == -1);
      // Double(NaN) against Double(0.5) gives 1 from either side, and 1 == -1 would fail.
      if (a.nan || b.nan) continue;
      // For a unit paired with itself this can hold only when ab is 0, so it also shows that a
      // unit without NaN equals itself.
      EXPECT_EQ(ab, -ba);
    }
  }
}

TEST(UnitOrdering, SameKindCases) {
  const Common::Guid g1{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  const Common::Guid g2{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 12}};
  struct Case {
    const char* what;
    Ptr a, b;
    int expected;
  };
  // Many rows are chosen so that a plausible wrong comparison gives the opposite sign. Read as
  // signed, ~0ull is -1 and blob byte 0x80 is -128, and both would come first. The little-endian
  // bytes of 0x100 start with 00 and those of 0x1 with 01, so a bytewise guid comparison would
  // answer -1 instead of 1. In "left-only T=1" the left side holds T=1 and T=2 against T=2 alone:
  // comparing the first T of each side would give -1, yet 1 is expected.
  const Case cases[] = {
      {"two nils", Nil(), Nil(), 0},
      {"nil before a number", Nil(), Bool(false), -1},
      {"sdword 5 before sqword 5", Int(5), SQWord(5), -1},
      {"array before composite", Arr({Int(1)}), Comp({}), -1},
      {"bool", Bool(false), Bool(true), -1},
      {"byte unsigned", Byte(200), Byte(1), 1},
      {"sbyte signed", SByte(-1), SByte(5), -1},
      {"qword unsigned", QWord(~0ull), QWord(1), 1},
      {"NaN left", Double(kNaN), Double(1), 1},
      {"NaN right", Double(1), Double(kNaN), 1},
      {"NaN both", Double(kNaN), Double(kNaN), 1},
      {"0 and -0", Double(0.0), Double(-0.0), 0},
      {"blob prefix", BlobOf({1, 2}), BlobOf({1, 2, 0}), -1},
      {"blob first byte", BlobOf({2}), BlobOf({1, 9}), 1},
      {"blob bytes unsigned", BlobOf({0x80}), BlobOf({0x7F}), 1},
      {"guid last byte", GuidOf(g1), GuidOf(g2), -1},
      // The first three fields count as the numbers they hold, not as their
      // little-endian bytes.
      {"guid Data1 as a number", GuidOf({0x100, 0, 0, {}}), GuidOf({0x1, 0xFFFF, 0xFFFF, {0xFF}}), 1},
      {"guid Data2 as a number", GuidOf({1, 0x100, 0, {}}), GuidOf({1, 0x1, 0xFFFF, {0xFF}}), 1},
      {"guid Data3 as a number", GuidOf({1, 1, 0x100, {}}), GuidOf({1, 1, 0x1, {0xFF}}), 1},
      {"string prefix", Str("ab"), Str("abc"), -1},
      {"string first unit", Str("b"), Str("abc"), 1},
      {"string units as numbers", Str(u"\u0100"), Str(u"\u00FF"), 1},
      {"arrays by size", Arr({Int(9)}), Arr({Int(1), Int(2)}), -1},
      {"arrays by element", Arr({Int(1), Int(2)}), Arr({Int(1), Int(3)}), -1},
      {"empty arrays", Arr({}), Arr({}), 0},
      {"right-only y", Comp({{"x", Int(1)}}), Comp({{"x", Int(1)}, {"y", Int(2)}}), -1},
      {"z after y", Comp({{"x", Int(1)}, {"z", Int(0)}}), Comp({{"x", Int(1)}, {"y", Int(0)}}), 1},
      {"first differing pair", Comp({{"a", Int(1)}, {"b", Int(9)}}), Comp({{"a", Int(2)}, {"b", Int(0)}}), -1},
      {"property named empty", Comp({{"", Int(1)}}), Comp({}), 1},
      {"errors", Err(Common::Error(5, kHere)), Err(Common::Error(7, kHere)), -1},
      {"only left has a trait", Int(1)->With("t", Nil()), Int(1), 1},
      {"left-only T=1", Int(0)->With("T", Int(1))->With("T", Int(2)), Int(0)->With("T", Int(2)), 1},
      {"traits by name", Int(0)->With("a", Int(1)), Int(0)->With("b", Int(1)), -1},
      {"traits by unit", Int(0)->With("a", Int(1)), Int(0)->With("a", Int(2)), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareUnits(*c.a, *c.b), c.expected) << c.what;
}

}  // namespace

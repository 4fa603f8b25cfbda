/*
 * Checks matching a unit against a pattern, which is itself a unit. A pattern's traits name the
 * tests to run and carry their operands; each name is looked up in a sorted map of functions, and
 * the first test that fails ends the match. A pattern without traits is compared by value, with
 * composites matched property by property. Tables of cases cover results and errors, and the last
 * tests cover the array helpers and the map itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "enterprise/common/por/module_error.h"
#include "enterprise/common/por/unit_match.h"
#include "tests/enterprise/common/por/test_units.h"

namespace {

using namespace PorTest;

// Builds the operand that Between expects, a composite with the bounds under From and To.
Ptr Range(Ptr from, Ptr to) { return Comp({{"From", std::move(from)}, {"To", std::move(to)}}); }
// The trait's name is what marks the array, so its value can be nil.
Ptr Searchable(std::vector<Ptr> elements) { return Arr(std::move(elements))->With("Searchable", Nil()); }

// Once a pattern has traits, its own value plays no part: Int(0) with Greater 5 accepts 6. The
// comparisons do demand the same kind, so an sqword 6 is refused there.
TEST(UnitMatch, Patterns) {
  struct Case {
    const char* what;
    // The pattern comes first in the table but second in the call to Match; mixing them up still
    // compiles, since both are units.
    Ptr pattern, u;
    bool matches;
  };
  // In Like, % stands for any run, even an empty one, and _ for exactly one character, and the
  // whole text must fit: a%c takes ac and abxc but not abcd. For %c against cc, the first c must
  // not be taken as final, so the search has to try again further on. An empty Like or Or accepts
  // everything. In and IncludedInArray compare traits too, while their Value forms ignore them. A
  // composite pattern constrains the properties it names and lets extra ones pass, so an empty one
  // accepts any composite here.
  const Case cases[] = {
      {"bare nil matches anything", Nil(), Comp({{"x", Int(1)}}), true},
      {"nil with AnyValue, nil", Nil()->With("AnyValue", Nil()), Nil(), true},
      {"nil with AnyValue, int", Nil()->With("AnyValue", Nil()), Int(1), false},
      {"Greater 5, 6", Int(0)->With("Greater", Int(5)), Int(6), true},
      {"Greater 5, 5", Int(0)->With("Greater", Int(5)), Int(5), false},
      {"Greater 5, sqword 6", Int(0)->With("Greater", Int(5)), SQWord(6), false},
      {"GreaterEqual", Int(0)->With("GreaterEqual", Int(5)), Int(5), true},
      {"Less", Int(0)->With("Less", Int(5)), Int(4), true},
      {"LessEqual", Int(0)->With("LessEqual", Int(5)), Int(6), false},
      {"by value, extra traits", Str("a"), Str("a")->With("t", Nil()), true},
      {"by value, differs", Str("a"), Str("b"), false},
      {"EqualValue", Int(0)->With("EqualValue", Int(3)), Int(3)->With("t", Nil()), true},
      {"Between 1", Int(0)->With("Between", Range(Int(1), Int(3))), Int(1), true},
      {"Between 3", Int(0)->With("Between", Range(Int(1), Int(3))), Int(3), true},
      {"Between 0", Int(0)->With("Between", Range(Int(1), Int(3))), Int(0), false},
      {"Between 4", Int(0)->With("Between", Range(Int(1), Int(3))), Int(4), false},
      {"Like a%c abc", Str("")->With("Like", Str("a%c")), Str("abc"), true},
      {"Like a%c ac", Str("")->With("Like", Str("a%c")), Str("ac"), true},
      {"Like a%c abxc", Str("")->With("Like", Str("a%c")), Str("abxc"), true},
      {"Like a%c abcd", Str("")->With("Like", Str("a%c")), Str("abcd"), false},
      {"Like %c cc", Str("")->With("Like", Str("%c")), Str("cc"), true},
      {"Like a_c abc", Str("")->With("Like", Str("a_c")), Str("abc"), true},
      {"Like a_c ac", Str("")->With("Like", Str("a_c")), Str("ac"), false},
      {"Like empty", Str("")->With("Like", Str("")), Str("anything"), true},
      {"Like searchable array", Arr({})->With("Like", Str("b%")), Searchable({Int(1), Str("a"), Str("bc")}), true},
      {"Like plain array", Arr({})->With("Like", Str("b%")), Arr({Str("bc")}), false},
      {"Or empty", Int(0)->With("Or", Arr({})), Int(42), true},
      {"Or second", Int(0)->With("Or", Arr({Int(1), Int(2)})), Int(2), true},
      {"Or none", Int(0)->With("Or", Arr({Int(1), Int(2)})), Int(3), false},
      {"Not", Int(0)->With("Not", Int(1)), Int(2), true},
      {"DirectRelative ab", Str("")->With("DirectRelative", Str("ab")), Str("ab"), true},
      {"DirectRelative abc", Str("")->With("DirectRelative", Str("ab")), Str("abc"), true},
      {"DirectRelative a", Str("")->With("DirectRelative", Str("ab")), Str("a"), false},
      {"HasIntersection [1,2] [3,2]", Arr({})->With("HasIntersection", Arr({Int(3), Int(2)})), Arr({Int(1), Int(2)}),
       true},
      {"HasIntersection [1] []", Arr({})->With("HasIntersection", Arr({})), Arr({Int(1)}), false},
      {"IncludedInArray", Arr({})->With("IncludedInArray", Int(2)), Arr({Int(1), Int(2)}), true},
      {"IncludedInArray traits count", Arr({})->With("IncludedInArray", Int(2)), Arr({Int(2)->With("t", Nil())}),
       false},
      {"ValueIncludedInArray", Arr({})->With("ValueIncludedInArray", Int(2)), Arr({Int(2)->With("t", Nil())}), true},
      {"In", Int(0)->With("In", Arr({Int(1), Int(2)})), Int(2), true},
      {"ValueIn", Int(0)->With("ValueIn", Arr({Int(2)})), Int(2)->With("t", Nil()), true},
      {"Is", Nil()->With("Is", Str("k")), Nil()->With("Is", Str("k")), true},
      {"Is missing", Nil()->With("Is", Str("k")), Nil(), false},
      {"Source any", Nil()->With("Source", Nil()->With("AnyValue", Nil())), Nil()->With("Source", Int(9)), true},
      {"Source value", Nil()->With("Source", Int(9)), Nil()->With("Source", Int(8)), false},
      {"PrimaryKey", Nil()->With("PrimaryKey", Int(1)), Nil()->With("PrimaryKey", Int(1)), true},
      {"ForeignKey", Nil()->With("ForeignKey", Int(1)), Nil()->With("ForeignKey", Int(2)), false},
      {"composite {x:1} / {x:1,y:2}", Comp({{"x", Int(1)}}), Comp({{"x", Int(1)}, {"y", Int(2)}}), true},
      {"composite {x:1} / {y:2}", Comp({{"x", Int(1)}}), Comp({{"y", Int(2)}}), false},
      {"composite recursive", Comp({{"x", Int(0)->With("Greater", Int(0))}}), Comp({{"x", Int(1)}}), true},
      {"empty composite pattern", Comp({}), Comp({{"y", Int(2)}}), true},
  };
  for (const Case& c : cases) EXPECT_EQ(Por::Match(*c.u, *c.pattern), c.matches) << c.what;
}

// A badly formed pattern must raise an error rather than count as no match, so a mistake in a
// pattern does not look like an ordinary negative result.
TEST(UnitMatch, Errors) {
  struct Case {
    const char* what;
    Ptr pattern, u;
    std::uint32_t code;
    const char* text;
    // Function and line are where the error says it arose. They tell apart cases that share one
    // text, such as the two sides of HasIntersection at 264 and 267.
    const char* function;
    std::uint32_t line;
  };
  // Between needs both bounds of one kind, so sdword 1 with sqword 3 is refused before the unit's
  // value matters. HasIntersection needs arrays on both sides, and each side has its own case. The
  // last case differs in code: a missing To is reported by the accessor that looks it up, not by
  // the matcher.
  const Case cases[] = {
      {"name not registered", Int(0)->With("Nonexistent", Nil()), Int(0), Por::kPatternErrorCode,
       "POR: Name 'Nonexistent' of the trait is not registered for pattern.", "GetPatternByName", 312},
      {"Between of two kinds", Int(0)->With("Between", Range(Int(1), SQWord(3))), Int(1), Por::kPatternErrorCode,
       "POR: Failed to check range inclusion.", "ValidateBetweenPattern", 60},
      {"Like of a number", Str("")->With("Like", Int(1)), Str("a"), Por::kPatternErrorCode,
       "POR: Object internal structure mismatch.", "ValidateLikePattern", 144},
      {"DirectRelative of a number", Str("")->With("DirectRelative", Int(1)), Str("a"), Por::kPatternErrorCode,
       "POR: Object internal structure mismatch.", "DirectRelativePattern", 201},
      {"HasIntersection of 1 and [1]", Int(0)->With("HasIntersection", Arr({Int(1)})), Int(1), Por::kPatternErrorCode,
       "POR: Object internal structure mismatch.", "HasIntersectionPattern", 264},
      {"HasIntersection of [1] and 1", Arr({})->With("HasIntersection", Int(1)), Arr({Int(1)}), Por::kPatternErrorCode,
       "POR: Object internal structure mismatch.", "HasIntersectionPattern", 267},
      {"Between without To", Int(0)->With("Between", Comp({{"From", Int(1)}})), Int(1), Por::kElementNotFoundCode,
       "POR: Element 'To' cannot be found.", "EnsureUnitIsValid", 103},
  };
  for (const Case& c : cases) {
    try {
      Por::Match(*c.u, *c.pattern);
      // Records the failure and goes on, where FAIL would return and skip the remaining cases.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const Por::ModuleError& e) {
      EXPECT_EQ(e.GetCode(), c.code) << c.what;
      EXPECT_EQ(Narrow(e.GetText()), c.text) << c.what;
      EXPECT_STREQ(e.GetLocation().function, c.function) << c.what;
      EXPECT_EQ(e.GetLocation().line, c.line) << c.what;
      // The missing To is reported from another source file, so file and id are compared for the
      // matcher's own errors alone.
      if (c.code == Por::kPatternErrorCode) {
        EXPECT_STREQ(e.GetLocation().file, "enterprise/common/por/unit_match") << c.what;
        // The id is the file's constant plus the line, for instance plus 312 for the unregistered
        // name.
        EXPECT_EQ(e.GetLocation().id, Common::ErrorFileConstant("enterprise/common/por/unit_match") + c.line);
      }
    }
  }
  // Traits run in name order and the first false ends the match, so a later
  // unknown name is never looked up.
  EXPECT_FALSE(Por::Match(*Int(1), *Int(0)->With("Less", Int(0))->With("Zzz", Nil())));
}

// The helpers also accept a unit that is no array and answer 0, null or false instead of throwing.
TEST(UnitMatch, ArrayQueries) {
  Ptr array = Arr({Int(1), Int(2)->With("t", Nil())});
  EXPECT_EQ(Por::ArraySize(*array), 2u);
  EXPECT_EQ(Por::ArraySize(*Int(1)), 0u);
  ASSERT_NE(Por::ArrayElementAt(*array, 1), nullptr);
  // Two elements, so index 1 is the last valid one and 2 gives null.
  EXPECT_EQ(Por::ArrayElementAt(*array, 2), nullptr);
  EXPECT_EQ(Por::ArrayElementAt(*Int(1), 0), nullptr);
  // The stored 2 carries a trait, which makes it a different unit from a bare 2, though their
  // values are equal.
  EXPECT_FALSE(Por::ArrayIncludes(*array, *Int(2)));
  EXPECT_TRUE(Por::ArrayIncludesValue(*array, *Int(2)));
  EXPECT_FALSE(Por::ArrayIncludesValue(*Int(2), *Int(2)));
}

// The order is by bytes, where a name precedes any longer name that begins with it: In,
// IncludedInArray, Is. A newly registered pattern has to be added to this list at its sorted
// place.
TEST(UnitMatch, MapHoldsTheTwentyNamesInStrcmpOrder) {
  const char* expected[] = {"AnyValue", "Between",      "DirectRelative",  "EqualValue", "ForeignKey",
                            "Greater",  "GreaterEqual", "HasIntersection", "In",         "IncludedInArray",
                            "Is",       "Less",         "LessEqual",       "Like",       "Not",
                            "Or",       "PrimaryKey",   "Source",          "ValueIn",    "ValueIncludedInArray"};
  const auto& entries = Por::GetPatternMap().Entries();
  // Must stop the test on failure, because the loop below indexes the expected names by the map's
  // size.
  ASSERT_EQ(entries.size(), std::size(expected));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_STREQ(entries[i].key.GetName(), expected[i]);
    EXPECT_NE(entries[i].function, nullptr);
    // Literal keys: hashed over the name and its NUL, the text not copied.
    EXPECT_EQ(entries[i].key.GetHash(),
              Por::HashName(expected[i], static_cast<std::int32_t>(std::strlen(expected[i]) + 1)));
    EXPECT_FALSE(entries[i].key.OwnsName());
  }
  // A run-time key finds the same entry; a key that owns its text is copied with it.
  Por::PatternMap map;
  // Inserting a new name gives a slot that starts out null, which the caller is to fill with a
  // function.
  Por::MatchFunction& slot = map.FindOrInsert(Por::NameKey::FromText("Owned"));
  EXPECT_EQ(slot, nullptr);
  // The map was empty before, so entry 0 is the one just inserted.
  EXPECT_TRUE(map.Entries()[0].key.OwnsName());
  // The run-time key has hash 0 and the stored literal key does not, so a lookup that required
  // equal hashes would fail here.
  EXPECT_EQ(Por::GetPatternByName(Por::NameKey::FromText("Like")), Por::GetPatternMap().Find("Like"));
}

}  // namespace

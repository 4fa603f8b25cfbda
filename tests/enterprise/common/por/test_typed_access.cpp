/*
 * Exercises reading values out of unit trees: lookup by key, accessors that remember what was
 * missing, typed getters, visitors and trait queries. Lookups are checked by address, so the exact
 * unit in the tree must come back and not an equal one. Failures are checked down to code, text
 * and reported location. The last test installs a log receiver, which collects records in a global
 * list, and has to take it out again before its assertions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common/log_dispatch.h"
#include "enterprise/common/por/const_data_accessor.h"
#include "enterprise/common/por/module_error.h"
#include "enterprise/common/por/unit_equality.h"
#include "enterprise/common/por/unit_match.h"
#include "enterprise/common/por/unit_queries.h"
#include "tests/enterprise/common/por/test_units.h"

namespace {

using namespace PorTest;
using Por::Util::ConstDataAccessor;

std::string TextOf(const Common::Error& error) { return Narrow(error.GetText()); }

// The size test comes first because the subtraction is unsigned: a text shorter than the ending
// would wrap to a huge position and make compare throw.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// {first: a, second: 1}, {first: b, second: 2}
Ptr KeyValueArray() {
  return Arr({Comp({{"first", Str("a")}, {"second", Int(1)}}), Comp({{"first", Str("b")}, {"second", Int(2)}})});
}

// A key is looked up either among a composite's properties or in an array of composites, where
// "first" holds the key and "second" the value. Anything else, such as a scalar, yields null.
TEST(TypedAccess, FindMapElementCases) {
  struct Case {
    const char* what;
    Ptr tree;
    const char* key;
    Ptr expected;  // null: nothing found
  };
  // Kept in variables so that the same unit can stand both in the tree and in the expected column,
  // which is compared by address.
  Ptr two = Int(2);
  Ptr firstOfTwo = Int(1);
  Ptr onlyOne = Int(7);
  Ptr later = Int(8);
  // Of two properties named x the first wins. In an array, elements that are not composites are
  // passed over, and a "first" that is no string counts as the empty key, so Int(5) is found under
  // "". The first element whose key fits decides: with no "second" in it the result is null, even
  // though a later element with key k has one.
  const Case cases[] = {
      {"composite, first of two", Comp({{"x", firstOfTwo}, {"x", Int(2)}}), "x", firstOfTwo},
      {"composite, missing", Comp({{"x", Int(1)}}), "y", nullptr},
      {"key/value array",
       Arr({Comp({{"first", Str("a")}, {"second", Int(1)}}), Comp({{"first", Str("b")}, {"second", two}})}), "b", two},
      {"key/value array, missing", KeyValueArray(), "c", nullptr},
      {"non-string first reads as empty", Arr({Int(3), Comp({{"first", Int(5)}, {"second", onlyOne}})}), "", onlyOne},
      {"a match without second ends the search",
       Arr({Comp({{"first", Str("k")}}), Comp({{"first", Str("k")}, {"second", later}})}), "k", nullptr},
      {"scalar", Int(1), "x", nullptr},
  };
  for (const Case& c : cases) {
    const std::string key = c.key;
    const View::Unit* found = Por::Util::FindMapElement(c.tree.get(), Por::NameKey::FromText(key));
    EXPECT_EQ(found, c.expected.get()) << c.what;
  }
  EXPECT_EQ(Por::Util::FindMapElement(nullptr, "x"), nullptr);
}

// Following a missing child is allowed and gives an accessor without a unit; the error comes when
// the unit is demanded. In an empty composite, x is missing, so asking that result for y keeps the
// key x and the error names the step that failed first.
TEST(TypedAccess, ChildAccessorsCarryTheFirstMissingName) {
  Ptr tree = KeyValueArray();
  ConstDataAccessor root(tree.get());
  const View::Unit& b = root.GetChild("b").GetValidUnit();
  EXPECT_TRUE(Por::Util::ValuesEqual(b, *Int(2)));

  ConstDataAccessor c = root.GetChild("c");
  EXPECT_EQ(c.GetUnit(), nullptr);
  EXPECT_STREQ(c.GetKey().GetName(), "c");

  ConstDataAccessor xy = ConstDataAccessor(Comp({}).get()).GetChild("x").GetChild("y");
  EXPECT_STREQ(xy.GetKey().GetName(), "x");
  try {
    xy.EnsureUnitIsValid();
    FAIL() << "no error";
  } catch (const Por::ModuleError& e) {
    EXPECT_EQ(e.GetCode(), Por::kElementNotFoundCode);
    EXPECT_EQ(TextOf(e), "POR: Element 'x' cannot be found.");
    EXPECT_EQ(e.GetLocation().line, 103u);
    EXPECT_STREQ(e.GetLocation().file, "enterprise/common/por/const_data_accessor");
    EXPECT_STREQ(e.GetLocation().function, "EnsureUnitIsValid");
  }
}

// An accessor made from an owner and a name reports 101, while the one made by GetChild above
// reports 103, so the line number tells the two paths apart.
TEST(TypedAccess, NamedOwnerReportsLine101) {
  std::shared_ptr<const View::Unit> owner = Comp({{"a", Int(1)}});
  ConstDataAccessor missing(owner, Por::NameKey::FromText("x"));
  try {
    missing.GetValidUnit();
    FAIL() << "no error";
  } catch (const Por::ModuleError& e) {
    EXPECT_EQ(e.GetCode(), Por::kElementNotFoundCode);
    EXPECT_EQ(TextOf(e), "POR: Element 'x' cannot be found.");
    EXPECT_EQ(e.GetLocation().line, 101u);
  }
}

TEST(TypedAccess, TypeMismatchError) {
  // The arguments are type indexes, expected before actual: 13 is string and 7 is sdword.
  Common::Error e = Por::Util::Detail::MakeTypeMismatchError(13, 7);
  EXPECT_EQ(e.GetCode(), Por::kTypeMismatchCode);
  // Only the ending is compared, so whatever precedes it is left open here.
  EXPECT_TRUE(EndsWith(TextOf(e), "Expected object type is 'string', actual object type is 'sdword'.")) << TextOf(e);
  EXPECT_STREQ(e.GetFieldNames(), "TraceLevel,$module");
  EXPECT_EQ(e.GetNumber("TraceLevel"), 1);
  // A name the error does not carry answers 0, which a caller cannot tell from a stored 0.
  EXPECT_EQ(e.GetNumber("Other"), 0);
  EXPECT_STREQ(e.GetAnsi("$module"), Common::kErrorModuleName);
  EXPECT_EQ(e.GetLocation().line, 62u);
  EXPECT_STREQ(e.GetLocation().file, "enterprise/common/por/types_mismatch");
  EXPECT_STREQ(e.GetLocation().function, "MakeTypeMismatchError");
  // The location id is the constant for the file plus the line, here 62.
  EXPECT_EQ(e.GetLocation().id, Common::ErrorFileConstant("enterprise/common/por/types_mismatch") + 62);
}

TEST(TypedAccess, StringGettersAndThrowingVisitors) {
  static const Common::UString kFailSafe = U("fail-safe");
  EXPECT_EQ(Por::Util::GetStringValue(*Str("v")), U("v"));
  // With a fail-safe argument the getter answers with a pointer, and on a wrong type it is the
  // caller's own pointer, so the fail-safe must outlive the use of the result.
  EXPECT_EQ(Por::Util::GetStringValue(*Int(7), &kFailSafe), &kFailSafe);
  EXPECT_EQ(Por::Util::GetStringValue(*NoValue(), &kFailSafe), &kFailSafe);
  // Without a fail-safe, a unit that has no value is an error just like one of the wrong type.
  EXPECT_THROW(Por::Util::GetStringValue(*NoValue()), Por::ModuleError);
  try {
    Por::Util::GetStringValue(*Int(7));
    FAIL() << "no error";
  } catch (const Por::ModuleError& e) {
    EXPECT_TRUE(EndsWith(TextOf(e), "Expected object type is 'string', actual object type is 'sdword'."));
  }
  // The visitors throw the plain error.
  struct Counter : ItemProcessor<const View::Unit> {
    bool Process(const View::Unit&) override { return false; }
  } counter;
  // The ModuleError handler has to stand first: placed after the Common::Error one, it would not
  // be reached for an error that is both, and the wrong kind would pass.
  try {
    Por::ForEachArrayElement(*Comp({}), counter);
    FAIL() << "no error";
  } catch (const Por::ModuleError&) {
    FAIL() << "the visitor throws a plain Common::Error";
  } catch (const Common::Error& e) {
    EXPECT_TRUE(EndsWith(TextOf(e), "Expected object type is 'array', actual object type is 'composite'."));
  }
  // The reader looks for one property name and refuses a unit that is no composite. The same
  // reader is used again after that refusal and must still work.
  Por::Util::ConstCompositeReader reader("x");
  EXPECT_THROW(Int(1)->Accept(reader), Common::Error);
  Ptr x = Int(3);
  Ptr composite = Comp({{"x", x}});
  composite->Accept(reader);
  ASSERT_NE(reader.GetProperty(), nullptr);
  // The property refers to the very unit put in, not to a copy.
  EXPECT_EQ(&reader.GetProperty()->GetUnit(), x.get());
}

TEST(TypedAccess, TraitQueriesAndTypeTests) {
  // The trait t carries a trait of its own, so the checks below can tell whether nested traits
  // enter the comparison.
  Ptr unit = Int(0)->With("t", Int(1)->With("inner", Nil()));
  EXPECT_TRUE(Por::Util::HasTraits(*unit));
  EXPECT_FALSE(Por::Util::HasTraits(*Int(0)));
  EXPECT_TRUE(Por::Util::HasTrait(*unit, "t"));
  EXPECT_FALSE(Por::Util::HasTrait(*unit, "u"));
  // Values only: the trait's own traits do not count.
  EXPECT_TRUE(Por::Util::HasTraitWithValue(*unit, "t", *Int(1)));
  EXPECT_FALSE(Por::Util::HasTraitWithValue(*unit, "t", *Int(2)));
  // Needs both the array type and the trait: a plain array fails, and so does a composite with the
  // trait.
  EXPECT_TRUE(Por::Util::IsSearchableArray(*Arr({})->With("Searchable", Nil())));
  EXPECT_FALSE(Por::Util::IsSearchableArray(*Arr({})));
  EXPECT_FALSE(Por::Util::IsSearchableArray(*Comp({})->With("Searchable", Nil())));
  EXPECT_TRUE(Por::Util::IsComposite(*Comp({})));
  EXPECT_TRUE(Por::Util::HaveSameType(*Int(1), *Int(2)));
  EXPECT_FALSE(Por::Util::HaveSameType(*Int(1), *SQWord(1)));
}

// Global because the receiver is a plain function and has no object to keep its records in.
std::vector<std::pair<int, std::string>> g_records;

// Stores the level beside "module/id text". The text is zero-terminated and may be null, which
// gives an empty line; each unit is cut to one char, enough for ASCII messages.
void Receive(int level, int module, std::uint32_t messageId, const unsigned short* text) {
  std::string line;
  for (const unsigned short* p = text; p && *p; ++p) line.push_back(static_cast<char>(*p));
  g_records.emplace_back(level, std::to_string(module) + "/" + std::to_string(messageId) + " " + line);
}

TEST(TypedAccess, StackRecordsReachTheLogAtLevel2) {
  g_records.clear();
  SetLogMessageReceiverForTesting(Receive);
  // Called for its log records alone, so the returned error is dropped.
  static_cast<void>(Por::Util::Detail::MakeTypeMismatchError(13, 7));
  // Removed before the assertions, because a failed ASSERT returns at once and would leave the
  // receiver installed for later tests.
  SetLogMessageReceiverForTesting(nullptr);
  ASSERT_GE(g_records.size(), 2u);
  EXPECT_EQ(g_records[0].second, "0/0 Stack logging from 'Por::Util::Detail::MakeTypeMismatchError'");
  for (std::size_t i = 0; i < g_records.size(); ++i) {
    EXPECT_EQ(g_records[i].first, 2);
    if (i > 0) {
      // rfind with position 0 tests for a prefix. Record 0 is the heading, so record 1 must be
      // frame 0, record 2 frame 1, and so on.
      EXPECT_EQ(g_records[i].second.rfind("0/0 Stack frame " + std::to_string(i - 1) + ": '", 0), 0u);
    }
  }
  // One heading and at most 32 frames.
  EXPECT_LE(g_records.size(), 33u);

  // The element-not-found error logs its own head before it throws.
  g_records.clear();
  SetLogMessageReceiverForTesting(Receive);
  EXPECT_THROW(ConstDataAccessor(Comp({}).get()).GetChild("x").EnsureUnitIsValid(), Por::ModuleError);
  SetLogMessageReceiverForTesting(nullptr);
  ASSERT_FALSE(g_records.empty());
  EXPECT_EQ(g_records[0], (std::pair<int, std::string>{
                              2, "0/0 Stack logging from 'Por::Util::ConstDataAccessor::EnsureUnitIsValid'"}));
}

}  // namespace

/*
 * Checks two notions of equality for units and the ordering of errors. UnitsEqual takes traits
 * into account, while ValuesEqual ignores the traits of the two units themselves. CompareErrors
 * gives -1, 0 or 1 from codes, parameters and chained reasons. To control the parameters, the
 * tests build error nodes by hand, with a function table that answers from a small static record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "enterprise/common/por/unit_equality.h"
#include "tests/enterprise/common/por/test_units.h"

namespace {

using namespace PorTest;
using Por::Util::CompareErrors;
using Por::Util::UnitsEqual;
using Por::Util::ValuesEqual;

// Shared by the hand-made errors, so that two of them differ just in what a case intends.
const Common::ErrorLocation kHere = Common::MakeErrorLocation("test", "f", 1);

// UnitsEqual accepts a unit compared with itself even when it holds NaN, whereas ValuesEqual
// compares the numbers and so denies it. Two separate NaN units are unequal either way.
TEST(UnitEquality, SameObjectAndNaN) {
  Ptr nan = Double(std::nan(""));
  EXPECT_TRUE(UnitsEqual(*nan, *nan));
  EXPECT_FALSE(ValuesEqual(*nan, *nan));
  EXPECT_FALSE(UnitsEqual(*nan, *Double(std::nan(""))));
}

TEST(UnitEquality, Cases) {
  struct Case {
    const char* what;
    Ptr a, b;
    // The expected answers of UnitsEqual and ValuesEqual, in that order.
    bool units, values;
  };
  // Kinds must agree, so byte 1 and word 1 differ. Traits and properties are compared without
  // regard to order: x=1, x=2 equals x=2, x=1, but not x=1 alone. ValuesEqual drops traits at the
  // top level only: Int(1) with a trait equals a bare Int(1), yet an array whose element gained a
  // trait is no longer equal. Errors count as equal when their codes match, whatever their texts.
  const Case cases[] = {
      {"two nils", Nil(), Nil(), true, true},
      {"nil and empty string", Nil(), Str(""), false, false},
      {"byte 1 and word 1", Byte(1), Word(1), false, false},
      {"sdword and dword", Int(1), DWord(1), false, false},
      {"+0 and -0", Double(0.0), Double(-0.0), true, true},
      {"empty blobs", BlobOf({}), BlobOf({}), true, true},
      {"blobs 01 02 / 01 03", BlobOf({1, 2}), BlobOf({1, 3}), false, false},
      {"blobs 01 / 01 00", BlobOf({1}), BlobOf({1, 0}), false, false},
      {"guids", GuidOf({1, 2, 3, {4}}), GuidOf({1, 2, 3, {4}}), true, true},
      {"guids last byte", GuidOf({1, 2, 3, {4}}), GuidOf({1, 2, 3, {4, 0, 0, 0, 0, 0, 0, 1}}), false, false},
      {"strings", Str("ab"), Str("ab"), true, true},
      {"strings differ", Str("ab"), Str("abc"), false, false},
      {"trait on one side", Int(1)->With("x", Int(1)), Int(1), false, true},
      {"nested trait differs", Int(1)->With("x", Int(1)->With("y", Int(1))),
       Int(1)->With("x", Int(1)->With("y", Int(2))), false, true},
      {"x=1,x=2 both sides", Int(0)->With("x", Int(1))->With("x", Int(2)), Int(0)->With("x", Int(2))->With("x", Int(1)),
       true, true},
      {"x=1,x=2 against x=1", Int(0)->With("x", Int(1))->With("x", Int(2)), Int(0)->With("x", Int(1)), false, true},
      {"arrays", Arr({Int(1), Int(2)}), Arr({Int(1), Int(2)}), true, true},
      {"array element traits", Arr({Int(1), Int(2)}), Arr({Int(1), Int(2)->With("t", Nil())}), false, false},
      {"composites by name", Comp({{"a", Int(1)}, {"b", Int(2)}}), Comp({{"b", Int(2)}, {"a", Int(1)}}), true, true},
      {"composite extra name", Comp({{"a", Int(1)}}), Comp({{"a", Int(1)}, {"b", Int(2)}}), false, false},
      {"errors same code", Err(Common::Error(5, "x", kHere)), Err(Common::Error(5, "y", kHere)), true, true},
      {"errors differ", Err(Common::Error(5, "x", kHere)), Err(Common::Error(7, "x", kHere)), false, false},
      {"no values", NoValue(), NoValue(), true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnitsEqual(*c.a, *c.b), c.units) << c.what;
    // Repeated with the sides swapped, since a check that walked only the left unit's traits would
    // miss an extra one on the right.
    EXPECT_EQ(UnitsEqual(*c.b, *c.a), c.units) << c.what;
    EXPECT_EQ(ValuesEqual(*c.a, *c.b), c.values) << c.what;
  }
}

// An error kind with parameters chosen by the test: field names, one UTF-16,
// one 8-bit and one number value, each answered for its own name only.
struct ParamSet {
  // Parameter names separated by commas, the list that the comparison walks through.
  const char* fields;
  // A name left null matches no request, so a set can be given its field list alone and then has
  // no values.
  const char* wideName = nullptr;
  const unsigned short* wide = nullptr;
  const char* ansiName = nullptr;
  const char* ansi = nullptr;
  const char* numberName = nullptr;
  std::int64_t number = 0;
};

// The header must stay the first member, because the node is handed around as a pointer to it and
// cast back. The node merely points at the parameters, so these have to outlive it; the tests make
// them static.
struct ParamNode {
  Common::ErrorInfo header;
  const ParamSet* params;
};

// Valid only for nodes built by ParamError, as the cast checks nothing.
const ParamSet* Params(const Common::ErrorInfo* node) { return reinterpret_cast<const ParamNode*>(node)->params; }
// A null on either side is no match, which also keeps null away from strcmp.
bool Named(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// Entries are positional: destroy, clone, text, number, 8-bit value, UTF-16 value, field names.
// The lambdas capture nothing, so they convert to plain function pointers and must find their data
// through the node.
const Common::ErrorInfoOps kParamOps = {Common::ErrorInfo::Destroy,
                                        Common::ErrorInfo::Clone,
                                        [](Common::UString& out, const Common::ErrorInfo*) { out.clear(); },
                                        [](const Common::ErrorInfo* n, const char* name) {
                                          // An unknown name gives 0 here and null in the two
                                          // string functions below, so a listed name without a
                                          // value is still answered.
                                          return Named(Params(n)->numberName, name) ? Params(n)->number : 0;
                                        },
                                        [](const Common::ErrorInfo* n, const char* name) {
                                          return Named(Params(n)->ansiName, name) ? Params(n)->ansi : nullptr;
                                        },
                                        [](const Common::ErrorInfo* n, const char* name) {
                                          return Named(Params(n)->wideName, name) ? Params(n)->wide : nullptr;
                                        },
                                        [](const Common::ErrorInfo* n) { return Params(n)->fields; }};

// Allocates room for the larger node, not just the header, and gives that same size to InitHeader.
Common::Error ParamError(std::uint32_t code, const ParamSet* params) {
  Common::ErrorInfo* node = Common::ErrorInfo::AllocateNode(sizeof(ParamNode));
  Common::ErrorInfo::InitHeader(node, code, &kParamOps, kHere, sizeof(ParamNode));
  reinterpret_cast<ParamNode*>(node)->params = params;
  // Set to one before the node is wrapped, as the returned error is its sole holder.
  node->count.store(1);
  return Common::Error::Adopt(node);
}

TEST(CompareErrors, Cases) {
  // Static, since the nodes keep bare pointers to the sets and the sets to these zero-terminated
  // strings.
  static const unsigned short abc[] = {'a', 'b', 'c', 0}, ab[] = {'a', 'b', 0}, ac[] = {'a', 'c', 0};
  static const ParamSet moduleA{"p,$module"}, moduleB{"p,$other"};
  static const ParamSet n10{"n,$module", nullptr, nullptr, nullptr, nullptr, "n", 10};
  static const ParamSet n3{"n,$module", nullptr, nullptr, nullptr, nullptr, "n", 3};
  static const ParamSet wAbc{"w,$module", "w", abc}, wAb{"w,$module", "w", ab}, wAc{"w,$module", "w", ac};
  static const ParamSet aX{"s,$module", nullptr, nullptr, "s", "x"}, aY{"s,$module", nullptr, nullptr, "s", "y"};
  static const ParamSet nameA{"a,$module"}, nameB{"b,$module"}, longer{"p,q,$module"};
  struct Case {
    const char* what;
    Common::Error a, b;
    int expected;
  };
  Common::Error withReason(9, "head", kHere);
  // The two errors agree in their heads and differ in the reason, code 3 against 4, so the result
  // has to come from the chain.
  withReason.AddReason(Common::Error(3, "r", kHere));
  Common::Error withOtherReason(9, "head", kHere);
  withOtherReason.AddReason(Common::Error(4, "r", kHere));
  // Some orders are not the obvious ones. As unsigned, 0x80000000 is above 1; read as signed it
  // would be below. The number 10 sorts before 3, as their decimal texts would, and the wide abc
  // sorts before its own prefix ab. An absent error ranks like code 0, and an error with a reason
  // ranks above the same error without.
  const Case cases[] = {
      {"codes 5 and 7", Common::Error(5, kHere), Common::Error(7, kHere), -1},
      {"code order is unsigned", Common::Error(0x80000000u, kHere), Common::Error(1, kHere), 1},
      {"absent and code 0", Common::Error(), Common::Error(0, kHere), 0},
      {"absent and code 5", Common::Error(), Common::Error(5, kHere), -1},
      {"texts are not compared", Common::Error(5, "x", kHere), Common::Error(5, "y", kHere), 0},
      {"reasons decide", withReason, withOtherReason, -1},
      {"reason against none", withReason, Common::Error(9, "head", kHere), 1},
      {"only $module differs", ParamError(1, &moduleA), ParamError(1, &moduleB), 0},
      {"numbers 10 and 3", ParamError(1, &n10), ParamError(1, &n3), -1},
      {"wide abc and ab", ParamError(1, &wAbc), ParamError(1, &wAb), -1},
      {"wide ab and ac", ParamError(1, &wAb), ParamError(1, &wAc), -1},
      {"ansi x and y", ParamError(1, &aX), ParamError(1, &aY), -1},
      {"names a and b", ParamError(1, &nameA), ParamError(1, &nameB), -1},
      {"more entries", ParamError(1, &longer), ParamError(1, &moduleA), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareErrors(c.a, c.b), c.expected) << c.what;
    // Swapping the sides must flip the sign, with 0 staying 0; a sort could not rely on the order
    // otherwise.
    EXPECT_EQ(CompareErrors(c.b, c.a), -c.expected) << c.what << " (swapped)";
  }
}

// Each round puts a new head in front of the chain so far, giving 200000 links. A comparison that
// called itself per link would need about 9.6 MB even at 48 bytes a frame, more than the usual 8
// MB stack on Linux. Releasing the two chains at the end of the test is put to the same strain.
TEST(CompareErrors, LongChainDoesNotExhaustTheStack) {
  Common::Error a, b;
  for (int i = 0; i < 200000; ++i) {
    Common::Error head(5, kHere);
    a = head.AddReason(a);
    Common::Error other(5, kHere);
    b = other.AddReason(b);
  }
  // The codes are equal throughout, so no early difference can cut the walk short.
  EXPECT_EQ(CompareErrors(a, b), 0);
}

}  // namespace

/*
 * Pins, character by character, the text that DumpUnit and PrintUnit write for a unit, its traits
 * and its children. GoldenDumps renders each unit through Dump twice, with new lines on and off,
 * and derives the second expectation from the first. Two builders supply error chains, one of
 * ordinary reasons and one node of code 0 to put in the middle of a chain. The last test calls
 * PrintUnit directly, to see a name, an indent and a prefix of its own choosing.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "enterprise/common/por/unit_printing.h"
#include "tests/enterprise/common/por/test_units.h"

namespace {

using namespace PorTest;

std::string Dump(const Ptr& unit, bool newLines) {
  std::ostringstream out;
  Por::Util::DumpUnit(*unit, "", out, newLines);
  return out.str();
}

Common::Error ErrorWithReasons() {
  // Built from the innermost error outwards, so middle already carries tail when head receives it.
  // Codes print in decimal and the first location field in hex: 0x40011 becomes 262161, 0x12 stays
  // 12. The other location fields do not show in the dump.
  Common::Error tail(0x40011, "not found", Common::ErrorLocation{0x12, "f", "g", 3});
  Common::Error middle(0x40001, "read failed", Common::ErrorLocation{0xab, "f", "g", 2});
  middle.AddReason(tail);
  Common::Error head(7, "top", Common::ErrorLocation{0x1f, "f", "g", 1});
  head.AddReason(middle);
  return head;
}

TEST(UnitPrinting, GoldenDumps) {
  const Common::Guid guid{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  struct Case {
    const char* what;
    Ptr unit;
    const char* lines;  // with new lines on; off gives the same without '\n'
  };
  // Each level indents by two spaces, and traits stand in brackets before the children. Inside the
  // brackets a nested composite keeps its indentation but gets no line break, even with new lines
  // on. In the text that does not convert, 'z' separates the two surrogates, so 0xD841 and 0xDC42
  // are cut to 0x41 'A' and 0x42 'B'; the adjacent pair 0xD83D 0xDE00 is U+1F600 and comes out as
  // four UTF-8 bytes.
  const Case cases[] = {
      {"composite", Comp({{"a", Int(5)}, {"b", Str("x")}}),
       "Root (Composite)\n  a (i) = 5\n  b (Common::String) = x\n"},
      {"trait", Str("v")->With("t", Bool(true)), "Root (Common::String) = v\n  [t (b) = 1]\n"},
      {"array of nils", Arr({Nil(), Nil()}), "Root (Array)\n  0 (NIL)\n  1 (NIL)\n"},
      {"composite trait", Nil()->With("t", Comp({{"p", Int(1)}})), "Root (NIL)\n  [t (Composite)    p (i) = 1  ]\n"},
      {"error with two reasons", Err(ErrorWithReasons()),
       "Root (Common::Error) Code = 7 LineTag = 1f Message = top\n"
       "  (SubError) Code = 262145 LineTag = ab Message = read failed\n"
       "    (SubError) Code = 262161 LineTag = 12 Message = not found\n"},
      {"empty error", Err(Common::Error()), "Root (Common::Error) Code = 0 LineTag = 0\n"},
      {"scalars", Comp({{"h", Byte(200)}, {"a", SByte(-1)}, {"d", Double(0.5)}, {"y", QWord(18446744073709551615ull)}}),
       "Root (Composite)\n  h (h) = 200\n  a (a) = -1\n  d (d) = 0.5\n  y (y) = 18446744073709551615\n"},
      {"more kinds", Comp({{"t", Word(65535)}, {"s", SWord(-2)}, {"j", DWord(4000000000u)}, {"x", SQWord(-3)}}),
       "Root (Composite)\n  t (t) = 65535\n  s (s) = -2\n  j (j) = 4000000000\n  x (x) = -3\n"},
      {"blob, guid, no value", Arr({BlobOf({1, 2, 3}), GuidOf(guid), NoValue()}),
       "Root (Array)\n  0 (Blob) Size = 3\n  1 (Common::Guid) = 01234567-89AB-CDEF-0123-456789ABCDEF\n  2\n"},
      {"array with traits and nested composite", Arr({Comp({{"k", Str(u"\u00e9")}})})->With("Searchable", Nil()),
       "Root (Array)\n  [Searchable (NIL)]\n  0 (Composite)\n    k (Common::String) = \xc3\xa9\n"},
      // An unpaired surrogate does not convert: the low bytes are written.
      {"text that does not convert", Str(u"\xD841z\xDC42"), "Root (Common::String) = AzB\n"},
      {"surrogate pair", Str(u"\xD83D\xDE00"), "Root (Common::String) = \xf0\x9f\x98\x80\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Dump(c.unit, true), c.lines) << c.what;
    std::string flat = c.lines;
    // Indentation stays, only the breaks go. This works as long as no unit's own text contains
    // '\n', which the dump would still write while it is erased here.
    std::erase(flat, '\n');
    EXPECT_EQ(Dump(c.unit, false), flat) << c.what;
  }
}

// A node of code 0 inside a chain (as a chain read back from outside may
// hold): the library's error constructors never make one.
Common::Error CodeZeroNode() {
  // Static because the node is given the table's address and leaves this function inside the
  // returned error.
  static const Common::ErrorInfoOps ops = {Common::ErrorInfo::Destroy,
                                           Common::ErrorInfo::Clone,
                                           [](Common::UString& out, const Common::ErrorInfo*) { out.clear(); },
                                           Common::ErrorInfo::GetNumberNone,
                                           Common::ErrorInfo::GetModule,
                                           Common::ErrorInfo::GetWideNone,
                                           Common::ErrorInfo::GetFieldNamesModule};
  Common::ErrorInfo* node = Common::ErrorInfo::AllocateNode(sizeof(Common::ErrorInfo));
  Common::ErrorInfo::InitHeader(node, 0, &ops, Common::ErrorLocation{0x5, "f", "g", 5}, sizeof(Common::ErrorInfo));
  // One reference, for the Error that Adopt returns.
  node->count.store(1);
  return Common::Error::Adopt(node);
}

TEST(UnitPrinting, ReasonWithCodeZeroEndsTheChain) {
  Common::Error zero = CodeZeroNode();
  // The chain is 7, 0x40001, 0, 0x40011. A reason behind the zero node shows that printing stops
  // there; merely skipping the node would still print "not found".
  zero.AddReason(Common::Error(0x40011, "not found", Common::ErrorLocation{0x12, "f", "g", 3}));
  Common::Error middle(0x40001, "read failed", Common::ErrorLocation{0xab, "f", "g", 2});
  middle.AddReason(zero);
  Common::Error head(7, "top", Common::ErrorLocation{0x1f, "f", "g", 1});
  head.AddReason(middle);
  EXPECT_EQ(Dump(Err(head), true),
            "Root (Common::Error) Code = 7 LineTag = 1f Message = top\n"
            "  (SubError) Code = 262145 LineTag = ab Message = read failed\n");
}

TEST(UnitPrinting, IndentAndPrefixLeadTheLine) {
  std::ostringstream out;
  // The indent "> " leads both lines, while the prefix "- " stands only before the unit itself;
  // the trait line has two spaces in its place.
  Por::Util::PrintUnit(*Str("v")->With("t", Int(1)), U("n"), "> ", "- ", true, out);
  EXPECT_EQ(out.str(), "> - n (Common::String) = v\n>   [t (i) = 1]\n");
}

}  // namespace

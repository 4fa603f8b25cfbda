// The text writer's bytes, and texts that must survive writing and reading.
#include <gtest/gtest.h>

#include "tests/core/xml/xml_test_io.h"

namespace {

using Common::UString;

// Compares the writer's output byte for byte with a table of expected strings, then sends
// difficult texts through writer and reader. Each table row names a function that builds a
// document and the flags to write it with; the Bytes test writes it into a MemoryOutput and also
// checks the flush count and the error state. The round trip covers what the table cannot: that
// the reader undoes the writer's references, CDATA sections and space handling. This constant is
// the UTF-8 byte order mark and the declaration line, which the rows with flags 3 start with.
const std::string kFrame = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";

xml_document Leaf(const char* name, const UString& text) {
  auto tag = std::make_unique<xml_tag>(name);
  tag->Text[0] = text;
  return tag;
}

xml_document WithAttribute(const UString& value) {
  auto tag = std::make_unique<xml_tag>("r");
  tag->setString("k", value);
  return tag;
}

xml_document Mixed() {
  // a holding "hello" and an empty child b
  auto a = std::make_unique<xml_tag>("a");
  a->Text[0] = U("hello");
  // Text.size() as the position appends: b follows "hello", and a new empty text follows b.
  a->insertChild(a->Text.size(), std::make_unique<xml_tag>("b"));
  return a;
}

xml_document Nested() {
  auto a = std::make_unique<xml_tag>("a");
  xml_tag* b = a->insertChild(1, std::make_unique<xml_tag>("b"));
  // insertChild returns the inserted element, so the text goes into c, not b.
  b->insertChild(1, std::make_unique<xml_tag>("c"))->Text[0] = U("t");
  return a;
}

xml_document SpacesAroundChild() {
  auto a = std::make_unique<xml_tag>("a");
  a->Text[0] = U("x ");
  a->insertChild(1, std::make_unique<xml_tag>("b"));
  a->Text[1] = U(" y");
  return a;
}

// An element named "!--" is written as a comment with its text as the body. XML forbids two
// hyphens in a row there, so the writer puts a zero-width space (E2 80 8B) between them: "a--b"
// gets one, "b---c" gets two.
xml_document Comment(const char* text) {
  auto r = std::make_unique<xml_tag>("r");
  r->insertChild(1, std::make_unique<xml_tag>("!--"))->Text[0] = U(text);
  return r;
}

struct WriterCase {
  const char* name;
  // A function pointer keeps the row copyable for ValuesIn and builds a new document when the test
  // runs.
  xml_document (*make)();
  unsigned flags;
  // A std::string carries its length, which the BXML row needs because its bytes contain NULs.
  std::string bytes;
};

// Spaces in an attribute that could get lost become references: in " a  b " the first, the last
// and the second of the inner pair turn into &#32;, while a single inner space stays. Quotes are
// escaped in attributes but not in text. Text with a line feed goes into CDATA, unless it also
// holds a CR or "]]>", which force references instead. When indenting, a root is spread over
// several lines even if empty, while a leaf below it stays on one line.
const WriterCase kCases[] = {
    {"system layout", Mixed, 3, kFrame + "<a>\r\n\thello\r\n\t<b />\r\n</a>\r\n"},
    {"empty root", [] { return xml_document(new xml_tag("a")); }, 3, kFrame + "<a>\r\n</a>\r\n"},
    {"root leaf with text", [] { return Leaf("a", U("x")); }, 3, kFrame + "<a>\r\n\tx\r\n</a>\r\n"},
    {"nested levels", Nested, 1 | 4, "<a>\r\n\t<b>\r\n\t\t<c>t</c>\r\n\t</b>\r\n</a>\r\n"},
    {"unindented", Mixed, 4, "<a>hello<b/></a>\r\n"},
    {"unindented leaf root", [] { return xml_document(new xml_tag("a")); }, 4, "<a/>\r\n"},
    {"declaration without mark", [] { return xml_document(new xml_tag("a")); }, 0,
     "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<a/>\r\n"},
    {"unindented spaces become line ends", SpacesAroundChild, 4, "<a>x\r\n<b/>\r\ny</a>\r\n"},
    {"attribute spaces", [] { return WithAttribute(U(" a  b ")); }, 4, "<r k=\"&#32;a &#32;b&#32;\"/>\r\n"},
    {"attribute specials", [] { return WithAttribute(U("a\"<&>'")); }, 4, "<r k=\"a&quot;&lt;&amp;>'\"/>\r\n"},
    {"attribute controls", [] { return WithAttribute(U("\t\n\r")); }, 4, "<r k=\"&#9;&#10;&#13;\"/>\r\n"},
    {"text trailing space", [] { return Leaf("r", U("x ")); }, 4, "<r>x&#32;</r>\r\n"},
    {"text leading TAB", [] { return Leaf("r", U("\tx")); }, 4, "<r>&#9;x</r>\r\n"},
    {"text specials", [] { return Leaf("r", U("a\"<&>'")); }, 4, "<r>a\"&lt;&amp;>'</r>\r\n"},
    {"multi-line text as CDATA", [] { return Leaf("r", U("line1\nline2")); }, 4,
     "<r><![CDATA[line1\r\nline2]]></r>\r\n"},
    {"CR forbids CDATA", [] { return Leaf("r", U("a\r\nb")); }, 4, "<r>a&#13;&#10;b</r>\r\n"},
    {"]]> forbids CDATA", [] { return Leaf("r", U("a\n]]>")); }, 4, "<r>a&#10;]]></r>\r\n"},
    {"lone surrogate and U+FFFE",
     [] {
       // 0xD800 has no low half and U+FFFE is not an XML character, so both become decimal
       // references; 0xD83D 0xDE00 is a valid pair and becomes four UTF-8 bytes.
       return Leaf("r", UString{'a', 0xD800, 0xFFFE, 0xD83D, 0xDE00});
     },
     4, "<r>a&#55296;&#65534;\xF0\x9F\x98\x80</r>\r\n"},
    {"comment hyphens", [] { return Comment("a--b---c"); }, 3,
     kFrame + "<r>\r\n\t<!-- a-\xE2\x80\x8B-b-\xE2\x80\x8B-\xE2\x80\x8B-c -->\r\n</r>\r\n"},
    {"comment line end and bad units",
     [] {
       auto r = Comment("");
       // References have no meaning inside a comment, so the two bad units are each replaced by
       // U+FFFD (EF BF BD).
       r->Children[0]->Text[0] = UString{'x', '\n', 0xDC00, 0xFFFF};
       return r;
     },
     4, "<r><!-- x\r\n\xEF\xBF\xBD\xEF\xBF\xBD --></r>\r\n"},
    {"BXML ignores text flags", [] { return xml_document(new xml_tag("r")); }, 8 | 3,
     std::string("BXML\x01\x01\x00\x01r\x00\x01\x00", 12)},
};

class Writer : public testing::TestWithParam<WriterCase> {};

TEST_P(Writer, Bytes) {
  const WriterCase& c = GetParam();
  xml_document root = c.make();
  MemoryOutput output;
  WriteXmlDocument(root, output, c.flags);
  EXPECT_EQ(output.bytes, c.bytes);
  EXPECT_EQ(output.flushes, 1);
  EXPECT_FALSE(output.HoldsFailure());
}

// Test names may hold only letters, digits and underscores, so CaseName replaces the rest;
// descriptions must still differ after that.
INSTANTIATE_TEST_SUITE_P(Golden, Writer, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<WriterCase>& p) { return CaseName(p.param.name); });

TEST(Writer, EmptyDocumentWritesNothing) {
  MemoryOutput output;
  // Flags 3 ask for mark and declaration, but a null document gets neither.
  WriteXmlDocument(xml_document(), output, 3);
  EXPECT_EQ(output.bytes, "");
  EXPECT_EQ(output.flushes, 0);
}

TEST(Writer, ShortWriteLeavesDiskFull) {
  // The output takes 10 bytes and then only returns a smaller count. It sets no error itself, so
  // the pending error shows that the short count was noticed.
  MemoryOutput output(10);
  WriteXmlDocument(Mixed(), output, 3);
  ASSERT_TRUE(output.HoldsFailure());
  EXPECT_EQ(output.PendingError().GetCode(), 0x40004u);
}

// Texts that only come back through references, CDATA or the space rules.
const UString kTricky[] = {
    U(" lead"),
    U("trail "),
    U("  both  "),
    U("a  b"),
    U("a\nb"),
    U(" a\nb "),
    U("a\r\nb"),
    U("\r"),
    U("]]>"),
    U("x\n]]>"),
    U("\t\x01\x1f"),
    UString{0},
    UString{'a', 0, 'b'},
    U("\xF0\x9F\x98\x80 x"),
    UString{0xD800},
    UString{0xDFFF, 'x'},
    UString{0xFFFE, 0xFFFF},
    U("<&>\"'"),
    U(" "),
    U("\n"),
};

TEST(RoundTrip, TrickyTextsAndValues) {
  auto root = std::make_unique<xml_tag>("registry");
  for (const UString& text : kTricky) {
    // Appending keeps Children[i] in step with kTricky[i] for the comparison below.
    xml_tag* value = root->insertChild(root->Text.size(), std::make_unique<xml_tag>("value"));
    value->setString("name", text);
    value->Text[0] = text;
  }
  // A root text ending in a space before a child and one starting with a space after it.
  root->Text[0] = U("head ");
  root->Text[1] = U(" mid ");
  // 3 surrounds texts with line ends and tabs, 4 turns spaces beside a child into line ends; the
  // reader must restore the same texts from both.
  for (unsigned flags : {3u, 4u}) {
    SCOPED_TRACE(flags);
    MemoryInput input(Write(root, flags));
    xml_document back;
    unsigned line = 0, column = 0;
    ASSERT_TRUE(ParseXmlDocument(back, input, line, column)) << line << ":" << column;
    ASSERT_EQ(back->Children.size(), std::size(kTricky));
    for (std::size_t i = 0; i < std::size(kTricky); ++i) {
      // Escape makes control units and lone surrogates readable in a failure message, and as it
      // escapes the backslash too, different texts stay different.
      EXPECT_EQ(Escape(back->Children[i]->Text[0]), Escape(kTricky[i])) << i;
      EXPECT_EQ(Escape(back->Children[i]->getString("name", UString())), Escape(kTricky[i])) << i;
    }
    EXPECT_EQ(Escape(back->Text[0]), "head ");
    EXPECT_EQ(Escape(back->Text[1]), " mid ");
  }
}

}  // namespace

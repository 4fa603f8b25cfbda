// The text reader: white space, references, UTF-8, skipped constructs and the
// position reported on failure.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/core/xml/xml_test_io.h"

namespace {

struct ReaderCase {
  const char* name;
  std::string input;
  bool ok;
  std::string tree;               // Dump of the result when ok
  unsigned line = 0, column = 0;  // checked when not ok
};

const std::string kBom = "\xEF\xBB\xBF";

const ReaderCase kCases[] = {
    // White space collapsing.
    {"runs collapse", "<a>  x   y  </a>", true, "a[x y]"},
    {"space beside a child", "<a> x <b/> y </a>", true, "a[x ]{b[]}[ y]"},
    {"comment is nothing", "<a>x<!-- c -->y</a>", true, "a[xy]"},
    {"instruction is nothing", "<a>x<?pi data?>y</a>", true, "a[xy]"},
    {"comment between spaces", "<a>x <!-- c --> y</a>", true, "a[x y]"},
    {"indented children", "<a>\n  <b/>\n  <c/>\n</a>", true, "a[]{b[]}[ ]{c[]}[]"},
    {"space before CDATA", "<a>x <![CDATA[y]]></a>", true, "a[x y]"},
    {"preserve keeps content", "<a xml:space=\"preserve\"> x\r\n</a>", true, "a(xml:space=preserve)[ x\\u000D\\u000A]"},
    {"preserve covers children only", "<r><a xml:space=\"preserve\"> </a> <b> </b></r>", true,
     "r[]{a(xml:space=preserve)[ ]}[ ]{b[]}[]"},
    {"CDATA drops CR", "<a><![CDATA[ x\r\ny ]]></a>", true, "a[ x\\u000Ay ]"},
    {"CDATA brackets", "<a><![CDATA[]]]]></a>", true, "a[]]]"},
    {"attribute spaces", "<a k=\"  1   2 \"/>", true, "a(k=1 2)[]"},
    {"attribute reference", "<a k=\"&#32;1\"/>", true, "a(k= 1)[]"},
    {"single quotes", "<a k='x\"y'/>", true, "a(k=x\"y)[]"},
    {"attributes in name order", "<a z=\"1\" b=\"2\"/>", true, "a(b=2,z=1)[]"},
    // References.
    {"entities", "<a>&lt;&gt;&amp;&apos;&quot;</a>", true, "a[<>&'\"]"},
    {"decimal", "<a>&#65;</a>", true, "a[A]"},
    {"hex beyond the plane", "<a>&#x10000;</a>", true, "a[\\uD800\\uDC00]"},
    {"zero and lone surrogate", "<a>&#0;&#xd800;</a>", true, "a[\\u0000\\uD800]"},
    {"above U+10FFFF", "<a>&#x110000;</a>", false, "", 1, 4},
    {"upper-case X", "<a>&#X41;</a>", false, "", 1, 4},
    {"no digits", "<a>&#;</a>", false, "", 1, 4},
    {"unknown entity", "<a>x&nbsp;</a>", false, "", 1, 5},
    {"entity after TAB on line 3", "<a>\n\n\t&bogus;</a>", false, "", 3, 9},
    // UTF-8.
    {"four-byte text", "<a>\xF0\x9F\x98\x80</a>", true, "a[\\uD83D\\uDE00]"},
    {"U+FFFF refused", "<a>x\xEF\xBF\xBF</a>", false, "", 1, 5},
    {"overlong refused", "<a>\xC0\x80</a>", false, "", 1, 4},
    {"surrogate bytes refused", "<a>ab\xED\xA0\x80</a>", false, "", 1, 6},
    {"cut sequence", "<a>\xC3 </a>", false, "", 1, 4},
    {"bad byte on line 2", "<a>\n  ok \xFF</a>", false, "", 2, 6},
    {"zero byte", std::string("<a>\0</a>", 8), false, "", 1, 4},
    // Document frame.
    {"byte-order mark", kBom + "<a/>", true, "a[]"},
    {"BXM alone is text", "BXM", false, "", 1, 1},
    {"declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<a/>", true, "a[]"},
    {"unterminated comment after root", "<a/><!-- x", true, "a[]"},
    {"text after root", "<a/>x", false, "", 1, 5},
    {"second root", "<a/>\n<b/>", false, "", 2, 1},
    {"text before root", "x<a/>", false, "", 1, 1},
    {"DOCTYPE skipped", "<!DOCTYPE a>\n<a/>", true, "a[]"},
    {"DOCTYPE subset refused", "<!DOCTYPE a [ ]><a/>", false, "", 1, 13},
    {"empty input", "", false, "", 1, 1},
    {"mismatched end tag", "<a></b>", false, "", 1, 4},
    {"repeated attribute", "<a k=\"1\" k=\"2\"/>", false, "", 1, 10},
    {"attribute without value", "<a k/>", false, "", 1, 5},
    {"ends inside element", "<a><b>", false, "", 1, 7},
    {"control byte", "<a>\x01</a>", false, "", 1, 4},
};

class Reader : public testing::TestWithParam<ReaderCase> {};

TEST_P(Reader, Case) {
  const ReaderCase& c = GetParam();
  // Whole input at once, and one byte per read, must agree.
  for (std::size_t piece : {std::size_t(1) << 20, std::size_t(1)}) {
    SCOPED_TRACE(piece);
    xml_document root;
    unsigned line = 0, column = 0;
    bool ok = Parse(c.input, root, line, column, piece);
    ASSERT_EQ(ok, c.ok) << line << ":" << column;
    if (c.ok) {
      ASSERT_TRUE(root);
      EXPECT_EQ(Dump(*root), c.tree);
    } else {
      EXPECT_EQ(line, c.line);
      EXPECT_EQ(column, c.column);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Reader, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ReaderCase>& p) { return CaseName(p.param.name); });

TEST(Reader, EmptyInputLeavesNoDocument) {
  xml_document root = std::make_unique<xml_tag>("old");
  unsigned line = 0, column = 0;
  EXPECT_FALSE(Parse("", root, line, column));
  EXPECT_FALSE(root);
}

TEST(Reader, ReadFailureFailsTheDocument) {
  // The whole document arrives; only the read that would find its end fails.
  MemoryInput input("<a>some text</a>", 4);
  input.failAt = input.size();
  xml_document root;
  unsigned line = 0, column = 0;
  EXPECT_FALSE(ParseXmlDocument(root, input, line, column));
}

TEST(Reader, NestingBeyondTheLimitFailsAtItsStartTag) {
  auto nested = [](unsigned depth) {
    std::string s;
    for (unsigned i = 0; i < depth; ++i) s += "<e>";
    for (unsigned i = 0; i < depth; ++i) s += "</e>";
    return s;
  };
  xml_document root;
  unsigned line = 0, column = 0;
  EXPECT_TRUE(Parse(nested(kXmlMaxDepth), root, line, column));
  EXPECT_FALSE(Parse(nested(kXmlMaxDepth + 1), root, line, column));
  EXPECT_EQ(line, 1u);
  EXPECT_EQ(column, 3 * kXmlMaxDepth + 1);
  // Far deeper input fails the same way instead of exhausting the stack.
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<e>";
  EXPECT_FALSE(Parse(deep, root, line, column));
}

TEST(Reader, LongTokensAcrossReads) {
  std::string text(100000, 'x');
  std::string value(70000, 'v');
  std::string comment(50000, '-');
  std::string doc = "<a k=\"" + value + "\"><!--" + comment + "-->" + text + "<![CDATA[" + text + "]]></a>";
  xml_document root;
  unsigned line = 0, column = 0;
  ASSERT_TRUE(Parse(doc, root, line, column, 1000));
  EXPECT_EQ(root->Text[0].size(), 2 * text.size());
  EXPECT_EQ(root->getStringA("k", ""), value);
  EXPECT_EQ(column, doc.size() + 1);
}

TEST(Reader, LongMultiByteTextsAcrossPieces) {
  // Texts far longer than one read, with sequences of every length cut by
  // every read size; a bad byte far into the text is still found where it is.
  std::string unit = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, U+00E9, U+20AC, U+1F600
  std::string text;
  while (text.size() < 50000) text += unit;
  const Common::UString wide = U(text.c_str());
  for (std::size_t piece : {std::size_t(1) << 20, std::size_t(4093), std::size_t(1)}) {
    SCOPED_TRACE(piece);
    xml_document root;
    unsigned line = 0, column = 0;
    ASSERT_TRUE(Parse("<a k=\"" + text + "\">" + text + "<![CDATA[" + text + "]]></a>", root, line, column, piece));
    EXPECT_TRUE(root->getString("k", Common::UString()) == wide);
    EXPECT_TRUE(root->Text[0] == wide + wide);
    const std::string bad = "<a>" + text + "\x80\x80\x80\x80\x80</a>";
    EXPECT_FALSE(Parse(bad, root, line, column, piece));
    EXPECT_EQ(line, 1u);
    EXPECT_EQ(column, 3 + text.size() + 1);
  }
}

TEST(Reader, TextsOfMillionsOfUnitsComeOutWhole) {
  // Past a million units a text is gathered in blocks and joined at its end,
  // or, from a file that knows its size, decoded into room reserved for the
  // rest of the file: references, CDATA and spaces in between keep their
  // order, and the text after a child and an attribute value are their own.
  const std::string run(1500000, 'x');
  const std::string accents(300000, 'a');
  std::string wide;
  for (std::size_t i = 0; i < 200000; ++i) wide += "\xC3\xA9";
  const std::string doc = "<a k=\"" + run + " " + run + "\">" + run + "&amp;" + wide + "<![CDATA[" + accents + "]]> " +
                          run + "<b/>" + accents + "</a>";
  Common::UString expectedFirst = U((run + "&" + wide + accents + " " + run).c_str());
  for (bool sized : {false, true}) {
    for (std::size_t piece : {std::size_t(1) << 20, std::size_t(4093)}) {
      SCOPED_TRACE(std::to_string(piece) + (sized ? " from a file of known size" : ""));
      std::unique_ptr<MemoryInput> input =
          sized ? std::make_unique<MemoryFile>(doc, piece) : std::make_unique<MemoryInput>(doc, piece);
      xml_document root;
      unsigned line = 0, column = 0;
      ASSERT_TRUE(ParseXmlDocument(root, *input, line, column));
      EXPECT_EQ(root->getStringA("k", ""), run + " " + run);
      ASSERT_EQ(root->Text.size(), 2u);
      EXPECT_TRUE(root->Text[0] == expectedFirst);
      EXPECT_TRUE(root->Text[1] == U(accents.c_str()));
    }
  }

  // A long text early in a large file gives back the room it did not use.
  const std::string early = "<a><c>" + run + "</c><d>" + run + run + run + "</d></a>";
  MemoryFile file(early);
  xml_document root;
  unsigned line = 0, column = 0;
  ASSERT_TRUE(ParseXmlDocument(root, file, line, column));
  const Common::UString& first = root->Children[0]->Text[0];
  EXPECT_EQ(first.size(), run.size());
  EXPECT_LE(first.capacity(), 2 * first.size() + (std::size_t(1) << 20));
  EXPECT_EQ(root->Children[1]->Text[0].size(), 3 * run.size());
}

}  // namespace

// Element operations and the text invariant they keep.
#include <gtest/gtest.h>

#include "tests/core/xml/xml_test_io.h"

namespace {

using Common::UString;

// Builds small element trees in memory and checks attribute reads, child insertion and removal,
// and copying. In these trees there is one more text than there are children: Text[i] stands
// before Children[i], and the last text follows the last child. Dump prints them in that order, so
// its string shows where texts and children ended up.
TEST(XmlTag, AttributeAccess) {
  xml_tag tag("t");
  tag.setString("n", U("12x"));
  tag.setString("e", UString());
  tag.setString("s", U("  -1"));
  tag.setString("w", UString{0x0141, 'b'});
  EXPECT_EQ(tag.getUInt("n", 7), 12u);
  // A present but empty value reads as 0; the default 7 is for a missing name.
  EXPECT_EQ(tag.getUInt("e", 7), 0u);
  EXPECT_EQ(tag.getUInt("missing", 7), 7u);
  EXPECT_EQ(tag.getUInt("s", 7), 0xFFFFFFFFu);
  // U+0141 has the low byte 0x41, so the narrow string starts with 'A'.
  EXPECT_EQ(tag.getStringA("w", "d"), "Ab");
  EXPECT_EQ(tag.getStringA("missing", "d"), "d");
  EXPECT_EQ(tag.getString("missing", U("d")), U("d"));
  tag.setString("n", U("5"));
  EXPECT_EQ(tag.getUInt("n", 7), 5u);
}

TEST(XmlTag, InsertKeepsTextsAroundChildren) {
  xml_tag tag("t");
  tag.Text[0] = U("a");
  xml_tag* b = tag.insertChild(1, std::make_unique<xml_tag>("b"));
  EXPECT_EQ(b->Parent, &tag);
  EXPECT_EQ(Dump(tag), "t[a]{b[]}[]");
  // Position 0 puts c in front of "a" and adds an empty text before c.
  tag.insertChild(0, std::make_unique<xml_tag>("c"));
  EXPECT_EQ(Dump(tag), "t[]{c[]}[a]{b[]}[]");
  tag.insertChildAt(1, std::make_unique<xml_tag>("d"));
  EXPECT_EQ(Dump(tag), "t[]{c[]}[]{d[]}[a]{b[]}[]");
}

TEST(XmlTag, RemoveChildJoinsTexts) {
  struct Case {
    const char* before;
    const char* after;
    const char* joined;
  } cases[] = {
      {"x ", " y", "x y"}, {"", " y", "y"}, {"x ", "", "x"}, {"x", "y", "xy"}, {"x ", "y", "x y"},
  };
  for (const Case& c : cases) {
    xml_tag tag("t");
    tag.Text[0] = U(c.before);
    xml_tag* child = tag.insertChild(1, std::make_unique<xml_tag>("c"));
    tag.Text[1] = U(c.after);
    ASSERT_TRUE(tag.removeChild(child));
    // The removed child is not deleted by the tree, so the caller takes ownership here.
    std::unique_ptr<xml_tag> taken(child);
    EXPECT_EQ(Dump(tag), std::string("t[") + c.joined + "]") << c.before << "|" << c.after;
  }
  // Not the last text: its trailing space only goes before a following space.
  xml_tag tag("t");
  xml_tag* first = tag.insertChild(1, std::make_unique<xml_tag>("a"));
  tag.insertChild(2, std::make_unique<xml_tag>("b"));
  tag.Text = {U("x "), U(""), U("z")};
  std::unique_ptr<xml_tag> taken(first);
  ASSERT_TRUE(tag.removeChild(first));
  EXPECT_EQ(Dump(tag), "t[x ]{b[]}[z]");
}

TEST(XmlTag, RemoveOfAStrangerChangesNothing) {
  xml_tag tag("t");
  tag.insertChild(1, std::make_unique<xml_tag>("c"));
  // It shares the name "c" with the real child, so a match by name would wrongly succeed.
  xml_tag stranger("c");
  EXPECT_FALSE(tag.removeChild(&stranger));
  EXPECT_EQ(Dump(tag), "t[]{c[]}[]");
}

TEST(XmlTag, CopyIsDeepAndReparented) {
  xml_tag tag("t");
  tag.setString("k", U("v"));
  tag.insertChild(1, std::make_unique<xml_tag>("c"))->insertChild(1, std::make_unique<xml_tag>("d"));
  // The source has a parent, yet its copy must be a root whose children point to the copy.
  xml_tag copy(*tag.Children[0]);
  EXPECT_EQ(copy.Parent, nullptr);
  EXPECT_EQ(copy.Children[0]->Parent, &copy);
  xml_tag whole(tag);
  EXPECT_EQ(Dump(whole), Dump(tag));
  EXPECT_NE(whole.Children[0].get(), tag.Children[0].get());
  EXPECT_EQ(whole.Children[0]->Parent, &whole);
}

}  // namespace

// BXML: the writer's bytes, both layouts read, and the documents refused.
#include <gtest/gtest.h>

#include "core/xml/binary.h"
#include "tests/core/xml/xml_test_io.h"

namespace {

using Common::UString;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

bool ParseBytes(const std::string& bytes, xml_document& root, std::size_t piece = 1 << 20) {
  unsigned line = 0, column = 0;
  bool ok = Parse(bytes, root, line, column, piece);
  EXPECT_EQ(line, 1u);
  EXPECT_EQ(column, 1u);
  return ok;
}

TEST(Bxml, GoldenBytes) {
  auto r = std::make_unique<xml_tag>("r");
  r->setString("k", U("v"));
  EXPECT_EQ(Write(r, 8), Bytes({0x42, 0x58, 0x4D, 0x4C, 0x01, 0x01, 0x00, 0x01, 0x72, 0x01, 0x01, 0x01, 0x6B, 0x01,
                                0x76, 0x01, 0x00}));
}

TEST(Bxml, RepeatedNamesAreNumbers) {
  auto r = std::make_unique<xml_tag>("r");
  r->insertChild(1, std::make_unique<xml_tag>("c"))->setString("k", U("1"));
  r->insertChild(2, std::make_unique<xml_tag>("c"))->setString("k", U("2"));
  r->Text[1] = U("between");
  std::string bytes = Write(r, 8);
  EXPECT_EQ(bytes, Bytes({'B', 'X', 'M', 'L', 1,   1,   0,   1,   'r', 0, 3, 0,  //
                          1,   1,   'c', 1,   2,   1,   'k', 1,   '1', 1, 0,     //
                          7,   'b', 'e', 't', 'w', 'e', 'e', 'n', 1,   1, 2, 1, '2', 1, 0, 0}));
  xml_document back;
  ASSERT_TRUE(ParseBytes(bytes, back, 1));
  EXPECT_EQ(Dump(*back), Dump(*r));
}

TEST(Bxml, NumberEncodings) {
  // A text's length is a number: find it after the fixed bytes of a leaf root.
  struct Case {
    std::size_t length;
    std::string encoded;
  } cases[] = {{0, Bytes({0x00})},
               {127, Bytes({0x7F})},
               {128, Bytes({0x80, 0x01})},
               {300, Bytes({0xAC, 0x02})},
               {16384, Bytes({0x80, 0x80, 0x01})}};
  for (const Case& c : cases) {
    auto r = std::make_unique<xml_tag>("r");
    r->Text[0] = UString(c.length, 'x');
    std::string bytes = Write(r, 8);
    EXPECT_EQ(bytes.substr(11, c.encoded.size()), c.encoded) << c.length;
    EXPECT_EQ(bytes.size(), 11 + c.encoded.size() + c.length);
    xml_document back;
    ASSERT_TRUE(ParseBytes(bytes, back));
    EXPECT_EQ(back->Text[0].size(), c.length);
  }
}

TEST(Bxml, RoundTripOfTexts) {
  auto r = std::make_unique<xml_tag>("r");
  const UString texts[] = {U(" a\r\n b "), U("\xF0\x9F\x98\x80"), UString{0xD800}, U("]]>&<")};
  for (const UString& t : texts) {
    xml_tag* v = r->insertChild(r->Text.size(), std::make_unique<xml_tag>("v"));
    v->setString("k", t);
    v->Text[0] = t;
  }
  xml_document back;
  ASSERT_TRUE(ParseBytes(Write(r, 8), back));
  EXPECT_EQ(Dump(*back), Dump(*r));
}

TEST(Bxml, LayoutB) {
  // r(k=v) holding "hi", a child c, and an empty text after it.
  std::string doc = Bytes({'B', 'X', 'M', 'L', 2, 1, 1, 1, 'r', 2, 1, 'k', 2, 'v', 0, 4, 'h', 'i',  //
                           3,   1,   'c', 0,   0, 0, 0, 0});
  xml_document root;
  ASSERT_TRUE(ParseBytes(doc, root));
  EXPECT_EQ(Dump(*root), "r(k=v)[hi]{c[]}[]");

  // An odd attribute length is reported and half of it (rounded down) is read.
  std::string odd = Bytes({'B', 'X', 'M', 'L', 2, 1, 1, 1, 'r', 2, 1, 'k', 5, 'a', 'b', 0, 0, 0});
  ASSERT_TRUE(ParseBytes(odd, root));
  EXPECT_EQ(Dump(*root), "r(k=ab)[]");

  // Content with an odd length is raw bytes, not text.
  std::string raw = Bytes({'B', 'X', 'M', 'L', 2, 1, 1, 1, 'r', 0, 5, 0x01, 0x02, 0});
  ASSERT_TRUE(ParseBytes(raw, root));
  EXPECT_EQ(Dump(*root), "r[]");

  // No root at all is a document without a root.
  root = std::make_unique<xml_tag>("old");
  ASSERT_TRUE(ParseBytes(Bytes({'B', 'X', 'M', 'L', 2, 1, 0}), root));
  EXPECT_FALSE(root);
}

std::string Deep(unsigned depth) {
  // Layout A: elements named 0 ("e"), each holding the next, all texts empty.
  std::string s = Bytes({'B', 'X', 'M', 'L', 1, 1, 0, 1, 'e', 0, 2, 0});
  for (unsigned i = 2; i < depth; ++i) s += Bytes({0, 0, 2, 0});
  s += Bytes({0, 0, 1, 0});
  for (unsigned i = 1; i < depth; ++i) s += Bytes({0});
  return s;
}

std::string Number(uint32_t value) {
  std::string s;
  for (; value > 127; value >>= 7) s += static_cast<char>((value & 0x7F) | 0x80);
  return s + static_cast<char>(value);
}

// Layout A: a root named by `length` bytes once, then children that each repeat
// the name by its number alone.
std::string LongNameRepeated(uint32_t length, uint32_t children) {
  std::string s = Bytes({'B', 'X', 'M', 'L', 1, 1, 0}) + Number(length) + std::string(length, 'n');
  s += Bytes({0}) + Number(children + 1) + Bytes({0});
  for (uint32_t i = 0; i < children; ++i) s += Bytes({0, 0, 1, 0, 0});
  return s;
}

TEST(Bxml, RefusedDocuments) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"kind 3", Bytes({'B', 'X', 'M', 'L', 3, 1, 0, 1, 'r', 0, 1, 0})},
      {"no kind", "BXML"},
      {"ends inside an element", Bytes({'B', 'X', 'M', 'L', 1, 1, 0, 1, 'r', 0, 2, 0, 1, 1})},
      {"text count 0", Bytes({'B', 'X', 'M', 'L', 1, 1, 0, 1, 'r', 0, 0})},
      {"six groups", Bytes({'B', 'X', 'M', 'L', 1, 1, 0, 1, 'r', 0, 1, 0x81, 0x80, 0x80, 0x80, 0x80, 0x00, 0})},
      {"length beyond the input", Bytes({'B', 'X', 'M', 'L', 1, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 'r'})},
      {"layout B ends early", Bytes({'B', 'X', 'M', 'L', 2, 1, 1, 1, 'r', 0, 4, 'h'})},
      {"too deep", Deep(kXmlMaxDepth + 1)},
      // 200 kB of input that would copy the name into 2 GB of elements.
      {"names far beyond the input", LongNameRepeated(100000, 20000)},
  };
  for (const Case& c : cases) {
    xml_document root;
    EXPECT_FALSE(ParseBytes(c.bytes, root)) << c.name;
  }
  xml_document root;
  EXPECT_TRUE(ParseBytes(Deep(kXmlMaxDepth), root));
  ASSERT_TRUE(ParseBytes(LongNameRepeated(1000, 2000), root));
  EXPECT_EQ(root->Children.size(), 2000u);
}

TEST(Bxml, LengthBeyondASizedInputFailsBeforeReading) {
  // Root name 0 with a length of 1 MB, then three bytes.
  std::string doc = Bytes({'B', 'X', 'M', 'L', 1, 1, 0, 0x80, 0x80, 0x40, 'r', 'r', 'r'});
  MemoryFile input(doc);
  xml_document root;
  unsigned line = 0, column = 0;
  EXPECT_FALSE(ParseXmlDocument(root, input, line, column));
  EXPECT_EQ(input.position(), 10u);
}

TEST(Bxml, TooManyAttributesFailTheWriter) {
  auto r = std::make_unique<xml_tag>("r");
  for (int i = 0; i < 256; ++i) r->setString("a" + std::to_string(i), U("v"));
  MemoryOutput output;
  EXPECT_FALSE(WriteBxmlDocument(*r, output));
  ASSERT_TRUE(output.HoldsFailure());
  EXPECT_EQ(output.PendingError().GetCode(), 0x4000Eu);
  r->Attributes.erase("a0");
  MemoryOutput fits;
  EXPECT_TRUE(WriteBxmlDocument(*r, fits));
  xml_document back;
  ASSERT_TRUE(ParseBytes(fits.bytes, back));
  EXPECT_EQ(back->Attributes.size(), 255u);
}

}  // namespace

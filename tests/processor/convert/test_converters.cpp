/*
 * Checks the converters between bytes and UTF-16 units: UTF-8, the scrambled encoding and ICU code
 * pages, and the factory that picks one by number. Most cases go through Decode and Encode or call
 * the converter on a small buffer directly, because the converters differ in what they answer when
 * room runs out. UTF-8 and the scrambled encoding stop at the last whole character that fits,
 * while ICU answers 0 or the full length needed. The tests share no converter; assertion reports
 * are gathered by an AssertCapture, which empties its process-wide list when constructed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processor/convert/converter.h"
#include "processor/convert/converters.h"
#include "tests/processor/assert_capture.h"

namespace {

using Processor::Converter;
using Processor::CreateConverter;
using Units = std::vector<unsigned short>;
using Bytes = std::vector<std::uint8_t>;

// Starts from an empty string, so the result is the same whether the converter appends to its
// output or replaces it.
Units Decode(Converter& converter, const Bytes& bytes) {
  Processor::String out;
  converter.ToUnicodeString(out, bytes.data(), bytes.size());
  return Units(out.Text().begin(), out.Text().end());
}

// Eight guard bytes of 0xEE follow the capacity the converter is told of; a changed one fails the
// test. The result is cut to the count the converter returned.
Bytes Encode(Converter& converter, const Units& units, std::size_t capacity) {
  Bytes out(capacity + 8, 0xEE);
  const std::uint32_t n = converter.FromUnicode(out.data(), capacity, units.data(), units.size());
  for (std::size_t i = capacity; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "written past capacity at " << i;
  out.resize(n);
  return out;
}

TEST(ConverterUtf8Test, DecodesOnlyShortestForms) {
  struct Case {
    Bytes in;
    Units out;
  };
  // F0 9F 98 80 is U+1F600: less 0x10000 that is 0xF600, whose upper and lower ten bits give D83D
  // and DE00. F4 8F BF BF is U+10FFFF, the last code point, so F4 90 80 80 lies just past the
  // range.
  const Case cases[] = {
      {{0xC3, 0xA9}, {0x00E9}},
      {{0xA9}, {0x00A9}},
      {{0xF0, 0x9F, 0x98, 0x80}, {0xD83D, 0xDE00}},
      {{0xF4, 0x8F, 0xBF, 0xBF}, {0xDBFF, 0xDFFF}},
      // Overlong and out-of-range forms: each byte stands for itself.
      {{0xC0, 0xAF}, {0x00C0, 0x00AF}},
      {{0xE0, 0x80, 0xAF}, {0x00E0, 0x0080, 0x00AF}},
      {{0xF4, 0x90, 0x80, 0x80}, {0x00F4, 0x0090, 0x0080, 0x0080}},
      // A surrogate's three bytes give that unit.
      {{0xED, 0xA0, 0x80}, {0xD800}},
      // Cut off by the end, or by a byte that does not continue it.
      {{'a', 0xE2, 0x82}, {'a', 0x00E2, 0x0082}},
      {{0xE2, 'x', 0xAC}, {0x00E2, 'x', 0x00AC}},
      {{0xFF, 0x7F}, {0x00FF, 0x007F}},
  };
  Processor::ConverterUTF8 utf8;
  for (const Case& c : cases) EXPECT_EQ(Decode(utf8, c.in), c.out) << "first byte " << int(c.in[0]);
}

TEST(ConverterUtf8Test, ToUnicodeStopsAtCapacityAndAppends) {
  Processor::ConverterUTF8 utf8;
  const Bytes smiley = {'a', 0xF0, 0x9F, 0x98, 0x80, 'b'};
  // The last unit is a guard: a call told of three units must leave 0x7777 alone.
  unsigned short dest[4] = {0, 0, 0, 0x7777};
  // A pair never splits: with room for two units only 'a' fits before it.
  EXPECT_EQ(utf8.ToUnicode(dest, 2, smiley.data(), smiley.size()), 1u);
  EXPECT_EQ(utf8.ToUnicode(dest, 3, smiley.data(), smiley.size()), 3u);
  EXPECT_EQ(dest[3], 0x7777);
  Processor::String out = Processor::String().AppendAscii("x");
  // The answer is the length of the whole string, "x" and the added "a", not the number of units
  // added.
  EXPECT_EQ(utf8.ToUnicodeString(out, smiley.data(), 1), 2);
}

// Only a high surrogate followed by a low one is joined into four bytes. A lone half, or a pair in
// the wrong order, is written as three bytes for each unit, which the decoder turns back into the
// same units.
TEST(ConverterUtf8Test, EncodesPairsAsFourBytes) {
  struct Case {
    Units in;
    Bytes out;
  };
  const Case cases[] = {
      {{0x00E9}, {0xC3, 0xA9}},
      {{0x20AC}, {0xE2, 0x82, 0xAC}},
      {{0xD83D, 0xDE00}, {0xF0, 0x9F, 0x98, 0x80}},
      {{0xD800}, {0xED, 0xA0, 0x80}},
      {{0xDE00, 0xD83D}, {0xED, 0xB8, 0x80, 0xED, 0xA0, 0xBD}},
      {{'a', 0x7FF}, {'a', 0xDF, 0xBF}},
  };
  Processor::ConverterUTF8 utf8;
  // Four bytes for each unit is the room the converter's own assertion asks for.
  for (const Case& c : cases) EXPECT_EQ(Encode(utf8, c.in, 4 * c.in.size()), c.out) << "unit " << c.in[0];
}

TEST(ConverterUtf8Test, ShortCapacityIsReportedAndNeverOverrun) {
  AssertCapture capture;
  Processor::ConverterUTF8 utf8;
  // Three bytes for three units is below the asserted four for each, so one report is made. 'a'
  // takes one byte, U+20AC needs three and finds two, and the conversion stops there: 'b' is not
  // written although it would fit.
  EXPECT_EQ(Encode(utf8, {'a', 0x20AC, 'b'}, 3), (Bytes{'a'}));
  const auto reports = capture.Take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0],
            "Assertion failed: buffer_in_size==0 || buf_out_size/buffer_in_size >=4, file "
            "processor/convert/conv_utf8, line 97");
  // The pair needs four bytes, so with three nothing is written, not even half of it.
  EXPECT_EQ(Encode(utf8, {0xD83D, 0xDE00}, 3), Bytes{});
  EXPECT_EQ(Encode(utf8, {}, 0), Bytes{});
  std::uint8_t dest[8];
  // A negative capacity counts as no room.
  EXPECT_EQ(utf8.FromUnicodeString(dest, -1, Processor::String().AppendAscii("ab")), 0);
}

TEST(ConverterEncodeTest, RoundTripsAndReusesKeysAfter2040Units) {
  auto encode = CreateConverter(4);
  ASSERT_TRUE(encode);
  Units text;
  // Every third unit is 'A', so equal units turn up under different keys; the others take the
  // upper half of a 32-bit product, which spreads them over the 16-bit range. The length passes
  // two full rounds of keys.
  for (unsigned i = 0; i < 2 * Processor::ConverterEncode::kKeyCount + 5; ++i)
    text.push_back(static_cast<unsigned short>(i % 3 == 0 ? 0x41 : (i * 2654435761u) >> 16));
  Bytes bytes(encode->MaxBytes(text.size()));
  // Three bytes of marker, then three for each unit, so text[i] begins at byte 3 + 3 * i.
  ASSERT_EQ(bytes.size(), 3 * text.size() + 3);
  ASSERT_EQ(encode->FromUnicode(bytes.data(), bytes.size(), text.data(), text.size()), bytes.size());
  // The output stays within 0x21 to 0x7E, printable ASCII without the blank.
  for (std::uint8_t b : bytes) EXPECT_TRUE(b > 0x20 && b < 0x7F) << int(b);

  Units back(text.size());
  EXPECT_EQ(encode->ToUnicode(back.data(), back.size(), bytes.data(), bytes.size()), text.size());
  EXPECT_EQ(back, text);
  Processor::String appended;
  EXPECT_EQ(encode->ToUnicodeString(appended, bytes.data(), bytes.size()), static_cast<std::int32_t>(text.size()));

  // Position p and p + 2040 share their key: equal units, equal triples.
  // Units 2040 apart at positions 1 (text[0]) and 2041 (text[2040]) are both 'A'.
  ASSERT_EQ(text[0], text[2040]);
  EXPECT_EQ(Bytes(bytes.begin() + 3, bytes.begin() + 6),
            Bytes(bytes.begin() + 3 + 3 * 2040, bytes.begin() + 6 + 3 * 2040));
  // Bytes 12 to 14 hold text[3], also an 'A' since 3 is divisible by 3, so only the key can make
  // the triples differ.
  EXPECT_NE(Bytes(bytes.begin() + 3, bytes.begin() + 6), Bytes(bytes.begin() + 12, bytes.begin() + 15))
      << "keys differ by position";
}

TEST(ConverterEncodeTest, WrongMarkerShortInputAndSmallCapacity) {
  auto encode = CreateConverter(4);
  const Units text = {'s', 'e', 'c'};
  Bytes bytes(12);
  ASSERT_EQ(encode->FromUnicode(bytes.data(), bytes.size(), text.data(), text.size()), 12u);
  unsigned short out[4];
  Bytes wrong = bytes;
  // Picks a byte sure to differ from the one there, whatever the marker begins with.
  wrong[0] = wrong[0] == 'Q' ? 'm' : 'Q';
  EXPECT_EQ(encode->ToUnicode(out, 4, wrong.data(), wrong.size()), 0u);
  // Two bytes are less than the marker, so there is nothing to decode.
  EXPECT_EQ(encode->ToUnicode(out, 4, bytes.data(), 2), 0u);
  // Only whole triples decode, and only while there is room.
  EXPECT_EQ(encode->ToUnicode(out, 4, bytes.data(), 11), 2u);
  EXPECT_EQ(encode->ToUnicode(out, 1, bytes.data(), 12), 1u);
  // Without room for the three marker bytes nothing is written. With 8 the marker and one triple
  // take 6, and the 2 left over stay unused.
  EXPECT_EQ(encode->FromUnicode(bytes.data(), 2, text.data(), text.size()), 0u);
  EXPECT_EQ(encode->FromUnicode(bytes.data(), 8, text.data(), text.size()), 6u) << "marker and one unit";
  EXPECT_FALSE(encode->SetSubstitutionMode(0));
}

TEST(ConverterFactoryTest, TypesAndModes) {
  EXPECT_EQ(CreateConverter(5), nullptr);
  EXPECT_EQ(CreateConverter(5, 0x10), nullptr);
  // The second argument does not change which converter type 1 gives.
  EXPECT_NE(dynamic_cast<Processor::ConverterUTF8*>(CreateConverter(1, 7).get()), nullptr);
  EXPECT_NE(dynamic_cast<Processor::ConverterEncode*>(CreateConverter(4).get()), nullptr);
  auto icu = CreateConverter(0);
  ASSERT_NE(dynamic_cast<Processor::ConverterICU*>(icu.get()), nullptr);
  EXPECT_FALSE(icu->SetSubstitutionMode(3));
  EXPECT_TRUE(icu->SetSubstitutionMode(2));
  // Substitution modes belong to the ICU converter, which takes 0 to 2; UTF-8 refuses even 0.
  EXPECT_FALSE(CreateConverter(1)->SetSubstitutionMode(0));

  // An ICU converter that failed to open answers 0 and no modes.
  Processor::ConverterICU missing("no-such-code-page-at-all");
  const unsigned short units[] = {'a'};
  std::uint8_t bytes[4];
  EXPECT_EQ(missing.MaxBytes(4), 0u);
  EXPECT_EQ(missing.FromUnicode(bytes, sizeof bytes, units, 1), 0u);
  EXPECT_FALSE(missing.SetSubstitutionMode(0));
}

// Unlike the UTF-8 converter, this one replaces the string it decodes into, so "old" is gone and
// the length is 4.
TEST(ConverterIcuTest, ConvertsThroughTheCodePage) {
  Processor::ConverterICU latin1("ISO-8859-1");
  const Bytes in = {'c', 'a', 'f', 0xE9};
  Processor::String out = Processor::String().AppendAscii("old");
  EXPECT_EQ(latin1.ToUnicodeString(out, in.data(), in.size()), 4) << "out is replaced";
  EXPECT_EQ(out[3], 0xE9);
  std::uint8_t dest[3];
  // The full length is answered; only what fits is written.
  EXPECT_EQ(latin1.FromUnicodeString(dest, 3, out), 4);
  // The answer 4 exceeds the 3 bytes of dest, so a caller must compare it with its capacity before
  // using it as a count of written bytes.
  EXPECT_EQ(Bytes(dest, dest + 3), (Bytes{'c', 'a', 'f'}));
  unsigned short units[2];
  // Four units do not fit into two, and the answer is 0 rather than the part that fits, as UTF-8
  // would give.
  EXPECT_EQ(latin1.ToUnicode(units, 2, in.data(), in.size()), 0u) << "a dest too small fails";
  EXPECT_EQ(latin1.MaxBytesFor(out), 4u);
}

}  // namespace

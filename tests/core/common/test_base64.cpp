/*
 * Checks base64 conversion between bytes and 16-bit text against fixed tables. Encode and Decode
 * wrap the pointer-based calls: each sizes an output buffer, passes the input range and cuts the
 * result at the end pointer it gets back. The tests then vary padding when encoding and strictness
 * when decoding.
 */
#include "core/common/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

Common::UString U(const std::string& text) { return Common::UString(text.begin(), text.end()); }

std::string Encode(const std::string& bytes, bool pad) {
  // Four units for each whole group of three bytes and four for a remainder: "foob" gets 4 / 3 * 4
  // + 4 = 8, just enough for "Zm9vYg==".
  std::vector<Common::UChar16> out(bytes.size() / 3 * 4 + 4);
  const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
  Common::UChar16* end = Base64Encode(begin, begin + bytes.size(), out.data(), kBase64Alphabet, pad);
  return std::string(out.data(), end);
}

// Decoded bytes, or "<null>" for an error.
std::string Decode(const std::string& text, bool strict = true) {
  Common::UString in = U(text);
  // The extra three bytes hold a partial group: "Zm9" gets 3 / 4 * 3 + 3 = 3, of which lenient
  // decoding uses two.
  std::vector<std::uint8_t> out(in.size() / 4 * 3 + 3);
  std::uint8_t* end = Base64Decode(out.data(), in.data(), in.data() + in.size(), kBase64DecodeTable, strict);
  if (!end) return "<null>";
  return std::string(out.data(), end);
}

const struct {
  const char* bytes;
  const char* text;
} kRfc4648[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648VectorsBothWays) {
  for (const auto& v : kRfc4648) {
    EXPECT_EQ(Encode(v.bytes, true), v.text) << v.bytes;
    EXPECT_EQ(Decode(v.text), v.bytes) << v.text;
  }
}

TEST(Base64, EncodeWithoutPadding) {
  EXPECT_EQ(Encode("f", false), "Zg");
  EXPECT_EQ(Encode("fo", false), "Zm8");
  // The explicit length keeps the null byte in the input. Three bytes fill a group, so no padding
  // would arise here anyway.
  EXPECT_EQ(Encode(std::string("\xff\xfe\x00", 3), false), "//4A");
}

TEST(Base64, StrictDecoding) {
  const struct {
    const char* text;
    const char* result;
  } cases[] = {
      {"Zm9v\nYmFy\r\n", "foobar"},  // white space anywhere is skipped
      {" Z m 9 v ", "foo"},
      {"Zm8=\n", "fo"},
      {"Zg= =", "f"},     // white space between the two pads
      {"Zg=", "<null>"},  // second pad missing
      {"Zg=x", "<null>"},
      {"Z===", "<null>"},  // pad after the first digit
      {"=Zg=", "<null>"},
      {"Zm8=Zg==", "<null>"},  // data after the padding
      {"Zm9", "<null>"},       // incomplete group
      {"Zm9v!", "<null>"},     // outside the alphabet
      {"Zm9v\x7f", "<null>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.text), c.result) << c.text;
  Common::UString wide = U("Zm9v");
  // Set in the 16-bit text directly, as U widens single chars and cannot produce this value.
  wide[1] = 0x100;  // a unit above 127
  std::uint8_t out[8];
  EXPECT_EQ(Base64Decode(out, wide.data(), wide.data() + wide.size(), kBase64DecodeTable, true), nullptr);
}

TEST(Base64, LenientDecodingTakesPartialGroups) {
  EXPECT_EQ(Decode("Zm9", false), "fo");
  EXPECT_EQ(Decode("Zg", false), "f");
  EXPECT_EQ(Decode("Zg=", false), "f");
  // One digit carries six bits, less than a byte, so even lenient decoding has nothing to return.
  EXPECT_EQ(Decode("Z", false), "<null>");
}

}  // namespace

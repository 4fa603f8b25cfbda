/*
 * Runs the MD5 sequence of Init, Update and Final over known texts and compares the digest as
 * lowercase hex. Md5Of performs the sequence for a text cut into equal pieces, so the tables can
 * vary both the content and how much of it is buffered between calls. The last two tests work on
 * the context directly, to feed it null pointers of length zero and to look at its bytes after
 * Final.
 */
#include "core/common/md5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Hex(const std::uint8_t digest[16]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // High half first: the byte 0xd4 gives "d4".
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  return out;
}

// Digest of the text fed in pieces of `piece` bytes (0: all at once).
std::string Md5Of(const std::string& text, std::size_t piece) {
  Md5Context context;
  Md5Init(context);
  if (piece == 0) {
    Md5Update(context, text.data(), text.size());
  } else {
    // The last piece takes what is left: 80 bytes in pieces of 63 go in as 63 and 17. An empty
    // text makes no Update call here.
    for (std::size_t at = 0; at < text.size(); at += piece)
      Md5Update(context, text.data() + at, std::min(piece, text.size() - at));
  }
  std::uint8_t digest[16];
  Md5Final(context, digest);
  return Hex(digest);
}

TEST(Md5, Rfc1321SuiteWholeAndInPieces) {
  const struct {
    const char* text;
    const char* digest;
  } suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // 63, 64 and 65 lie around the 64-byte block, so a piece ends just before, on or just after a
  // block's end.
  for (const auto& c : suite)
    for (std::size_t piece : {0, 1, 3, 63, 64, 65})
      EXPECT_EQ(Md5Of(c.text, piece), c.digest) << '"' << c.text << "\" in pieces of " << piece;
}

TEST(Md5, PaddingBoundaries) {
  // Lengths around the 56-byte padding limit and the block size.
  const struct {
    std::size_t length;
    const char* digest;
  } cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},
      {56, "3b0c8ac703f828b04c6c197006d17218"},
      {64, "014842d480b571495a4a0363793f7367"},
  };
  // Padding adds one byte and an 8-byte length: 55 + 9 = 64 still fits one block, 56 + 9 = 65
  // needs a second. Pieces of 7 do not divide 64, so the block is completed by a tenth piece of
  // one byte.
  for (const auto& c : cases) EXPECT_EQ(Md5Of(std::string(c.length, 'a'), 7), c.digest) << c.length;
}

TEST(Md5, EmptyPiecesFromNullChangeNothing) {
  // An empty vector's data() is null; the sanitizer build aborts on any copy from it.
  const std::vector<unsigned char> empty;
  Md5Context context;
  Md5Init(context);
  Md5Update(context, empty.data(), 0);
  Md5Update(context, "ab", 2);
  Md5Update(context, nullptr, 0);
  Md5Update(context, "c", 1);
  Md5Update(context, empty.data(), empty.size());
  std::uint8_t digest[16];
  Md5Final(context, digest);
  EXPECT_EQ(Hex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, FinalZeroesTheContext) {
  Md5Context context;
  Md5Init(context);
  Md5Update(context, "abc", 3);
  std::uint8_t digest[16];
  Md5Final(context, digest);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&context);
  for (std::size_t i = 0; i < sizeof context; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

}  // namespace

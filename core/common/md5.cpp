/*
 * Computes an MD5 digest over data that arrives in pieces. Md5Init sets the start state, Md5Update
 * runs Transform on each full 64-byte block and keeps the rest in the context's buffer, and
 * Md5Final pads through Md5Update and writes out the state. The byte count does two jobs: its low
 * six bits say how much of the buffer is filled, and its full value becomes the length field at
 * the end.
 */
#include "core/common/md5.h"

#include <cstring>

namespace {

// Picks bit by bit: where x is 1 the result is z ^ (y ^ z) = y, where x is 0 it is z. This equals
// (x & y) | (~x & z) with one operation less.
inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }
// The two halves have no bit in common, so they may be added: the half
// without x (the newest value) is then ready early.
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & z) + (y & ~z); }
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

// One step of a round: a = b + ((a + f(b, c, d) + word + constant) <<< shift).
// The 64 steps are written out with literal constants and shifts: left as
// loops over tables, the compiler keeps variable rotates and table loads,
// which costs a fifth of the speed.
#define STEP(f, a, b, c, d, word, constant, shift)    \
  do {                                                \
    a += (word) + (constant);                         \
    a += f(b, c, d);                                  \
    a = b + ((a << (shift)) | (a >> (32 - (shift)))); \
  } while (0)

void Transform(std::uint32_t state[4], const std::uint8_t block[64]) {
  // The words are little-endian, as the machine's own; one copy reads them.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "MD5 words are read in the machine's byte order");
  std::uint32_t m[16];
  std::memcpy(m, block, sizeof m);
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // Each step changes just its first register, and the names move round by one from step to step,
  // so no values need to be shuffled; after four steps a, b, c and d have each been replaced once.
  // This round takes the words in order.
  STEP(F, a, b, c, d, m[0], 0xd76aa478, 7);
  STEP(F, d, a, b, c, m[1], 0xe8c7b756, 12);
  STEP(F, c, d, a, b, m[2], 0x242070db, 17);
  STEP(F, b, c, d, a, m[3], 0xc1bdceee, 22);
  STEP(F, a, b, c, d, m[4], 0xf57c0faf, 7);
  STEP(F, d, a, b, c, m[5], 0x4787c62a, 12);
  STEP(F, c, d, a, b, m[6], 0xa8304613, 17);
  STEP(F, b, c, d, a, m[7], 0xfd469501, 22);
  STEP(F, a, b, c, d, m[8], 0x698098d8, 7);
  STEP(F, d, a, b, c, m[9], 0x8b44f7af, 12);
  STEP(F, c, d, a, b, m[10], 0xffff5bb1, 17);
  STEP(F, b, c, d, a, m[11], 0x895cd7be, 22);
  STEP(F, a, b, c, d, m[12], 0x6b901122, 7);
  STEP(F, d, a, b, c, m[13], 0xfd987193, 12);
  STEP(F, c, d, a, b, m[14], 0xa679438e, 17);
  STEP(F, b, c, d, a, m[15], 0x49b40821, 22);

  // The word index goes up by 5 modulo 16, starting at 1: 1, 6, 11, 0 and so on, so each word is
  // used once in the round.
  STEP(G, a, b, c, d, m[1], 0xf61e2562, 5);
  STEP(G, d, a, b, c, m[6], 0xc040b340, 9);
  STEP(G, c, d, a, b, m[11], 0x265e5a51, 14);
  STEP(G, b, c, d, a, m[0], 0xe9b6c7aa, 20);
  STEP(G, a, b, c, d, m[5], 0xd62f105d, 5);
  STEP(G, d, a, b, c, m[10], 0x02441453, 9);
  STEP(G, c, d, a, b, m[15], 0xd8a1e681, 14);
  STEP(G, b, c, d, a, m[4], 0xe7d3fbc8, 20);
  STEP(G, a, b, c, d, m[9], 0x21e1cde6, 5);
  STEP(G, d, a, b, c, m[14], 0xc33707d6, 9);
  STEP(G, c, d, a, b, m[3], 0xf4d50d87, 14);
  STEP(G, b, c, d, a, m[8], 0x455a14ed, 20);
  STEP(G, a, b, c, d, m[13], 0xa9e3e905, 5);
  STEP(G, d, a, b, c, m[2], 0xfcefa3f8, 9);
  STEP(G, c, d, a, b, m[7], 0x676f02d9, 14);
  STEP(G, b, c, d, a, m[12], 0x8d2a4c8a, 20);

  // Here the index starts at 5 and goes up by 3 modulo 16: 5, 8, 11, 14, 1.
  STEP(H, a, b, c, d, m[5], 0xfffa3942, 4);
  STEP(H, d, a, b, c, m[8], 0x8771f681, 11);
  STEP(H, c, d, a, b, m[11], 0x6d9d6122, 16);
  STEP(H, b, c, d, a, m[14], 0xfde5380c, 23);
  STEP(H, a, b, c, d, m[1], 0xa4beea44, 4);
  STEP(H, d, a, b, c, m[4], 0x4bdecfa9, 11);
  STEP(H, c, d, a, b, m[7], 0xf6bb4b60, 16);
  STEP(H, b, c, d, a, m[10], 0xbebfbc70, 23);
  STEP(H, a, b, c, d, m[13], 0x289b7ec6, 4);
  STEP(H, d, a, b, c, m[0], 0xeaa127fa, 11);
  STEP(H, c, d, a, b, m[3], 0xd4ef3085, 16);
  STEP(H, b, c, d, a, m[6], 0x04881d05, 23);
  STEP(H, a, b, c, d, m[9], 0xd9d4d039, 4);
  STEP(H, d, a, b, c, m[12], 0xe6db99e5, 11);
  STEP(H, c, d, a, b, m[15], 0x1fa27cf8, 16);
  STEP(H, b, c, d, a, m[2], 0xc4ac5665, 23);

  // The last round starts at 0 and goes up by 7 modulo 16: 0, 7, 14, 5.
  STEP(I, a, b, c, d, m[0], 0xf4292244, 6);
  STEP(I, d, a, b, c, m[7], 0x432aff97, 10);
  STEP(I, c, d, a, b, m[14], 0xab9423a7, 15);
  STEP(I, b, c, d, a, m[5], 0xfc93a039, 21);
  STEP(I, a, b, c, d, m[12], 0x655b59c3, 6);
  STEP(I, d, a, b, c, m[3], 0x8f0ccc92, 10);
  STEP(I, c, d, a, b, m[10], 0xffeff47d, 15);
  STEP(I, b, c, d, a, m[1], 0x85845dd1, 21);
  STEP(I, a, b, c, d, m[8], 0x6fa87e4f, 6);
  STEP(I, d, a, b, c, m[15], 0xfe2ce6e0, 10);
  STEP(I, c, d, a, b, m[6], 0xa3014314, 15);
  STEP(I, b, c, d, a, m[13], 0x4e0811a1, 21);
  STEP(I, a, b, c, d, m[4], 0xf7537e82, 6);
  STEP(I, d, a, b, c, m[11], 0xbd3af235, 10);
  STEP(I, c, d, a, b, m[2], 0x2ad7d2bb, 15);
  STEP(I, b, c, d, a, m[9], 0xeb86d391, 21);

  // The block's result is added to the state it started from, modulo 2^32; this carries the
  // earlier blocks into the digest.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef STEP

}  // namespace

void Md5Init(Md5Context& context) {
  context.state[0] = 0x67452301;
  context.state[1] = 0xefcdab89;
  context.state[2] = 0x98badcfe;
  context.state[3] = 0x10325476;
  context.count = 0;
  std::memset(context.buffer, 0, sizeof context.buffer);
}

void Md5Update(Md5Context& context, const void* data, std::size_t length) {
  // Nothing to hash: `data` may then be null (an empty vector's data()), and
  // even a copy of zero bytes from null is undefined.
  if (length == 0) return;
  const auto* in = static_cast<const std::uint8_t*>(data);
  // The number of bytes waiting in the buffer; it must be taken before the count grows.
  std::size_t used = context.count & 63;
  context.count += length;
  if (used) {
    // With 60 bytes waiting and 10 new ones, 4 complete the block, which is hashed at once, and
    // the other 6 go to the front of the buffer below.
    std::size_t take = 64 - used;
    if (length < take) {
      std::memcpy(context.buffer + used, in, length);
      return;
    }
    std::memcpy(context.buffer + used, in, take);
    Transform(context.state, context.buffer);
    in += take;
    length -= take;
  }
  // Full blocks are hashed straight from the caller's memory; Transform copies the words out, so
  // the data needs no alignment.
  for (; length >= 64; in += 64, length -= 64) Transform(context.state, in);
  if (length) std::memcpy(context.buffer, in, length);
}

void Md5Final(Md5Context& context, std::uint8_t digest[16]) {
  // Taken before the padding, because Md5Update counts the padding bytes too. The length field is
  // the bit count modulo 2^64.
  const std::uint64_t bits = context.count * 8;
  static const std::uint8_t kPad[64] = {0x80};
  std::size_t used = context.count & 63;
  // Pads with 0x80 and zeros until 56 bytes of a block are filled, leaving 8 for the length. At
  // least one byte is added: 55 waiting bytes need 1, while 56 need 120 - 56 = 64, which runs into
  // a further block and is the most that kPad must supply.
  Md5Update(context, kPad, used < 56 ? 56 - used : 120 - used);
  std::uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = std::uint8_t(bits >> (8 * i));
  // These 8 bytes complete the last block, so the state is final afterwards and the buffer is
  // empty.
  Md5Update(context, length, 8);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[i * 4 + j] = std::uint8_t(context.state[i] >> (8 * j));
  // The zeroed state is not MD5's start state: call Md5Init before using the context again.
  std::memset(&context, 0, sizeof context);
}

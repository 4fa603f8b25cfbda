#include "core/common/md5.h"

#include <cstring>

namespace {

constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int kShift[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                            14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                            4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

inline std::uint32_t Rotate(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// One step of a round: a = b + ((a + f(b, c, d) + word + constant) <<< shift).
#define MD5_STEP(f, a, b, c, d, word, i) a = b + Rotate(a + f(b, c, d) + (word) + kSine[i], kShift[i])
#define MD5_F(x, y, z) (z ^ (x & (y ^ z)))
#define MD5_G(x, y, z) (y ^ (z & (x ^ y)))
#define MD5_H(x, y, z) (x ^ y ^ z)
#define MD5_I(x, y, z) (y ^ (x | ~z))

void Transform(std::uint32_t state[4], const std::uint8_t block[64]) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i)
    m[i] = std::uint32_t(block[i * 4]) | std::uint32_t(block[i * 4 + 1]) << 8 | std::uint32_t(block[i * 4 + 2]) << 16 |
           std::uint32_t(block[i * 4 + 3]) << 24;
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 16; i += 4) {
    MD5_STEP(MD5_F, a, b, c, d, m[i], i);
    MD5_STEP(MD5_F, d, a, b, c, m[i + 1], i + 1);
    MD5_STEP(MD5_F, c, d, a, b, m[i + 2], i + 2);
    MD5_STEP(MD5_F, b, c, d, a, m[i + 3], i + 3);
  }
  for (int i = 16; i < 32; i += 4) {
    MD5_STEP(MD5_G, a, b, c, d, m[(5 * i + 1) & 15], i);
    MD5_STEP(MD5_G, d, a, b, c, m[(5 * i + 6) & 15], i + 1);
    MD5_STEP(MD5_G, c, d, a, b, m[(5 * i + 11) & 15], i + 2);
    MD5_STEP(MD5_G, b, c, d, a, m[(5 * i + 16) & 15], i + 3);
  }
  for (int i = 32; i < 48; i += 4) {
    MD5_STEP(MD5_H, a, b, c, d, m[(3 * i + 5) & 15], i);
    MD5_STEP(MD5_H, d, a, b, c, m[(3 * i + 8) & 15], i + 1);
    MD5_STEP(MD5_H, c, d, a, b, m[(3 * i + 11) & 15], i + 2);
    MD5_STEP(MD5_H, b, c, d, a, m[(3 * i + 14) & 15], i + 3);
  }
  for (int i = 48; i < 64; i += 4) {
    MD5_STEP(MD5_I, a, b, c, d, m[(7 * i) & 15], i);
    MD5_STEP(MD5_I, d, a, b, c, m[(7 * i + 7) & 15], i + 1);
    MD5_STEP(MD5_I, c, d, a, b, m[(7 * i + 14) & 15], i + 2);
    MD5_STEP(MD5_I, b, c, d, a, m[(7 * i + 21) & 15], i + 3);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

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
  // Nothing to add: the pointer may be null (an empty vector's data()), and
  // memcpy must not be handed it, even for no bytes.
  if (length == 0) return;
  const auto* in = static_cast<const std::uint8_t*>(data);
  std::size_t used = context.count & 63;
  context.count += length;
  if (used) {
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
  for (; length >= 64; in += 64, length -= 64) Transform(context.state, in);
  if (length) std::memcpy(context.buffer, in, length);
}

void Md5Final(Md5Context& context, std::uint8_t digest[16]) {
  const std::uint64_t bits = context.count * 8;
  static const std::uint8_t kPad[64] = {0x80};
  std::size_t used = context.count & 63;
  Md5Update(context, kPad, used < 56 ? 56 - used : 120 - used);
  std::uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = std::uint8_t(bits >> (8 * i));
  Md5Update(context, length, 8);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[i * 4 + j] = std::uint8_t(context.state[i] >> (8 * j));
  std::memset(&context, 0, sizeof context);
}

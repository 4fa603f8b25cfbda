#include "core/common/base64.h"

const char kBase64Alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 64 invalid, 65 white space, 66 the pad "=".
const std::uint8_t kBase64DecodeTable[128] = {
    64, 64, 64, 64, 64, 64, 64, 64, 64, 65, 65, 64, 64, 65, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 65, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 62, 64, 64, 64, 63, 52, 53, 54, 55,
    56, 57, 58, 59, 60, 61, 64, 64, 64, 66, 64, 64, 64, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
    13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 64, 64, 64, 64, 64, 64, 26, 27, 28, 29, 30, 31, 32,
    33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 64, 64, 64, 64, 64,
};

Common::UChar16* Base64Encode(const std::uint8_t* begin, const std::uint8_t* end, Common::UChar16* out,
                              const char* alphabet, bool pad) {
  auto digit = [alphabet](unsigned v) { return Common::UChar16(static_cast<unsigned char>(alphabet[v & 63])); };
  for (; end - begin >= 3; begin += 3) {
    unsigned v = unsigned(begin[0]) << 16 | unsigned(begin[1]) << 8 | begin[2];
    *out++ = digit(v >> 18);
    *out++ = digit(v >> 12);
    *out++ = digit(v >> 6);
    *out++ = digit(v);
  }
  if (end - begin == 1) {
    unsigned v = unsigned(begin[0]) << 16;
    *out++ = digit(v >> 18);
    *out++ = digit(v >> 12);
    if (pad) {
      *out++ = '=';
      *out++ = '=';
    }
  } else if (end - begin == 2) {
    unsigned v = unsigned(begin[0]) << 16 | unsigned(begin[1]) << 8;
    *out++ = digit(v >> 18);
    *out++ = digit(v >> 12);
    *out++ = digit(v >> 6);
    if (pad) *out++ = '=';
  }
  return out;
}

std::uint8_t* Base64Decode(std::uint8_t* out, const Common::UChar16* begin, const Common::UChar16* end,
                           const std::uint8_t* table, bool strict) {
  unsigned group = 0;  // digits collected in the current group
  unsigned value = 0;
  const Common::UChar16* p = begin;
  for (; p != end; ++p) {
    if (*p > 127) return nullptr;
    std::uint8_t cls = table[*p];
    if (cls == kBase64Space) continue;
    if (cls == kBase64Invalid) return nullptr;
    if (cls == kBase64Pad) {
      if (group == 3) {
        *out++ = std::uint8_t(value >> 10);
        *out++ = std::uint8_t(value >> 2);
      } else if (group == 2) {
        *out++ = std::uint8_t(value >> 4);
        if (strict) {
          for (++p; p != end && *p <= 127 && table[*p] == kBase64Space; ++p) {
          }
          if (p == end || *p > 127 || table[*p] != kBase64Pad) return nullptr;
        }
      } else {
        return nullptr;
      }
      // After the padding only white space may follow.
      for (++p; p != end; ++p)
        if (*p > 127 || table[*p] != kBase64Space) return nullptr;
      return out;
    }
    value = value << 6 | cls;
    if (++group == 4) {
      *out++ = std::uint8_t(value >> 16);
      *out++ = std::uint8_t(value >> 8);
      *out++ = std::uint8_t(value);
      group = 0;
      value = 0;
    }
  }
  if (group == 0) return out;
  if (strict || group == 1) return nullptr;
  if (group == 2) {
    *out++ = std::uint8_t(value >> 4);
  } else {
    *out++ = std::uint8_t(value >> 10);
    *out++ = std::uint8_t(value >> 2);
  }
  return out;
}

// The program's own scrambled text encoding (an encoding, not protection).
#include <array>
#include <cstring>

#include "processor/convert/converters.h"

namespace Processor {
namespace {

constexpr char kAlphabet[] = "Qm7xK2pLw9RbZ4tYc1VhN8gS0dFjU6eAoT3iMrX5kBnPzGvCsH-lWyDqJfEu_aIO";
// 64 characters and the terminating zero make 65.
static_assert(sizeof(kAlphabet) == 65, "64 characters");

// Decoding looks up one number per character, so a character used twice would lose one of its two
// numbers.
constexpr bool DistinctAlphabet() {
  for (int i = 0; i < 64; ++i)
    for (int j = i + 1; j < 64; ++j)
      if (kAlphabet[i] == kAlphabet[j]) return false;
  return true;
}
static_assert(DistinctAlphabet(), "every character of the alphabet once");

// Fixed keys: stored files depend on them, so they never change.
constexpr std::array<std::uint16_t, ConverterEncode::kKeyCount> MakeKeys() {
  std::array<std::uint16_t, ConverterEncode::kKeyCount> keys{};
  // The state must not start at zero: shifts and exclusive-ors keep zero at zero, and every key
  // would be 0.
  std::uint32_t state = 0x2F6B1D93u;
  for (auto& key : keys) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    key = static_cast<std::uint16_t>(state >> 8);
  }
  return keys;
}
constexpr auto kKeys = MakeKeys();

// Splits the 16 bits into 4, 6 and 6, so the first character comes from the first 16 of the
// alphabet. A masked value of 0x1234 gives the indexes 1, 8 and 52.
void EncodeValue(std::uint8_t* out, std::uint16_t value, std::size_t position) {
  const std::uint16_t w = value ^ kKeys[position];
  out[0] = static_cast<std::uint8_t>(kAlphabet[w >> 12]);
  out[1] = static_cast<std::uint8_t>(kAlphabet[(w >> 6) & 63]);
  out[2] = static_cast<std::uint8_t>(kAlphabet[w & 63]);
}

// After the last key the count returns to 0, the key that also masks the marker.
std::size_t NextPosition(std::size_t position) { return position + 1 == ConverterEncode::kKeyCount ? 0 : position + 1; }

}  // namespace

ConverterEncode::ConverterEncode(std::uint16_t marker) : m_marker(marker), m_reverse(new std::uint8_t[256]) {
  // The table covers all 256 byte values, so Decode can index it with any input byte.
  std::memset(m_reverse, 0, 256);
  for (std::uint8_t i = 0; i < 64; ++i) m_reverse[static_cast<std::uint8_t>(kAlphabet[i])] = i;
}

ConverterEncode::~ConverterEncode() { delete[] m_reverse; }

// Three bytes for each unit and three for the marker: 5 units need 18.
std::uint32_t ConverterEncode::MaxBytes(std::size_t units) { return static_cast<std::uint32_t>(3 * units + 3); }

std::uint32_t ConverterEncode::MaxBytesFor(const String& text) { return MaxBytes(text.Length()); }

// Writes whole triples only and adds no terminator. A capacity of 10 holds the marker and two
// units, 9 bytes in all; the tenth byte stays untouched and further units are dropped without an
// error. Below 3 nothing is written.
std::uint32_t ConverterEncode::FromUnicode(std::uint8_t* dest, std::size_t capacity, const UChar16* src,
                                           std::size_t count) {
  if (capacity < 3) return 0;
  EncodeValue(dest, m_marker, 0);
  std::size_t written = 3;
  std::size_t position = 0;
  for (std::size_t i = 0; i < count && capacity - written >= 3; ++i) {
    position = NextPosition(position);
    EncodeValue(dest + written, src[i], position);
    written += 3;
  }
  return static_cast<std::uint32_t>(written);
}

std::int32_t ConverterEncode::FromUnicodeString(std::uint8_t* dest, std::int32_t capacity, const String& text) {
  const std::size_t room = capacity < 0 ? 0 : static_cast<std::size_t>(capacity);
  return static_cast<std::int32_t>(FromUnicode(dest, room, text.Terminated(), text.Length()));
}

// Shared by both decoders, which differ in the sink. The positions advance exactly as in
// FromUnicode, or the keys would not match. A wrong marker gives 0, the same result as an encoded
// empty text. The subtraction cannot wrap, since `at` grows by 3 only while 3 bytes remain; 10
// bytes give two units and the last byte is ignored.
template <class Sink>
std::uint32_t ConverterEncode::Decode(const std::uint8_t* src, std::size_t length, std::size_t room, Sink sink) const {
  auto value = [&](const std::uint8_t* triple, std::size_t position) {
    const auto w =
        static_cast<std::uint16_t>(m_reverse[triple[0]] << 12 | m_reverse[triple[1]] << 6 | m_reverse[triple[2]]);
    return static_cast<std::uint16_t>(w ^ kKeys[position]);
  };
  if (length < 3 || value(src, 0) != m_marker) return 0;
  std::uint32_t units = 0;
  std::size_t position = 0;
  for (std::size_t at = 3; units < room && length - at >= 3; at += 3) {
    position = NextPosition(position);
    sink(value(src + at, position));
    ++units;
  }
  return units;
}

std::uint32_t ConverterEncode::ToUnicode(UChar16* dest, std::size_t capacity, const std::uint8_t* src,
                                         std::size_t length) {
  std::uint32_t written = 0;
  return Decode(src, length, capacity, [&](UChar16 unit) { dest[written++] = unit; });
}

std::int32_t ConverterEncode::ToUnicodeString(String& out, const std::uint8_t* src, std::size_t length) {
  // The largest size_t stands for no limit. Units are added to what `out` already holds, whereas
  // the ICU converter clears it first.
  return static_cast<std::int32_t>(
      Decode(src, length, static_cast<std::size_t>(-1), [&](UChar16 unit) { out.Append(unit); }));
}

}  // namespace Processor

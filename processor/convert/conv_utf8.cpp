// UTF-8 without ICU: strict shortest forms in, surrogate pairs joined out.
#include "core/common/assert.h"
#include "processor/convert/converters.h"

namespace Processor {
namespace {

constexpr const char kSource[] = "processor/convert/conv_utf8";

bool IsContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// One character from src (length > 0): its code point and the bytes it
// used. A byte that starts no valid shortest form stands for itself.
std::uint32_t DecodeOne(const std::uint8_t* src, std::size_t length, std::size_t& used) {
  const std::uint8_t lead = src[0];
  used = 1;
  std::size_t extra = 0;
  std::uint32_t value = 0;
  std::uint32_t minimum = 0;
  // C0 and C1 could only begin overlong forms and F5 upwards only values past U+10FFFF, so they
  // fall to the last branch together with ASCII and stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    return lead;
  }
  // The sequence needs extra + 1 bytes; testing that first keeps the loop's reads inside src. On
  // this and the later early returns used is still 1, so the next call starts at the byte after
  // the lead.
  if (length <= extra) return lead;
  for (std::size_t i = 1; i <= extra; ++i) {
    if (!IsContinuation(src[i])) return lead;
    value = value << 6 | (src[i] & 0x3F);
  }
  // The lead ranges alone let some bad forms through: E0 80 80 gives 0, below 0x800, and F4 90 80
  // 80 gives 0x110000.
  if (value < minimum || value > 0x10FFFF) return lead;
  used = extra + 1;
  return value;
}

// Decodes while room allows; `put` receives each unit.
template <class Put>
void Decode(const std::uint8_t* src, std::size_t length, std::size_t room, Put put) {
  std::size_t at = 0;
  while (at < length && room > 0) {
    std::size_t used = 0;
    const std::uint32_t value = DecodeOne(src + at, length - at, used);
    if (value >= 0x10000) {
      // A pair is written whole or not at all, so the last unit of room may stay unused.
      if (room < 2) break;
      // U+1F600 leaves 0xF600 after the subtraction: the upper ten bits, 0x3D, give D83D and the
      // lower ten, 0x200, give DE00.
      put(static_cast<UChar16>(0xD800 + ((value - 0x10000) >> 10)));
      put(static_cast<UChar16>(0xDC00 + ((value - 0x10000) & 0x3FF)));
      room -= 2;
    } else {
      put(static_cast<UChar16>(value));
      --room;
    }
    at += used;
  }
}

}  // namespace

std::uint32_t ConverterUTF8::MaxBytes(std::size_t units) { return static_cast<std::uint32_t>(4 * units); }

std::uint32_t ConverterUTF8::MaxBytesFor(const String& text) { return MaxBytes(text.Length()); }

std::uint32_t ConverterUTF8::ToUnicode(UChar16* dest, std::size_t capacity, const std::uint8_t* src,
                                       std::size_t length) {
  std::uint32_t written = 0;
  Decode(src, length, capacity, [&](UChar16 unit) { dest[written++] = unit; });
  return written;
}

std::int32_t ConverterUTF8::ToUnicodeString(String& out, const std::uint8_t* src, std::size_t length) {
  Decode(src, length, static_cast<std::size_t>(-1), [&](UChar16 unit) { out.Append(unit); });
  return static_cast<std::int32_t>(out.Length());
}

std::uint32_t ConverterUTF8::FromUnicode(std::uint8_t* dest, std::size_t capacity, const UChar16* src,
                                         std::size_t count) {
  if (count == 0) return 0;
  // The division rounds down: 2 units with 7 bytes give 3 and are reported, with 8 bytes they
  // pass. An empty source has to return before it, or it would divide by zero.
  if (capacity / count < 4) AssertFailed("buffer_in_size==0 || buf_out_size/buffer_in_size >=4", kSource, 97);
  std::size_t written = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t value = src[i];
    // Both halves must be there to be joined, and i + 1 < count guards the look ahead. D83D DE00
    // becomes 0x1F600; a half on its own keeps its value and takes the three-byte branch below.
    if (value >= 0xD800 && value <= 0xDBFF && i + 1 < count && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
      value = 0x10000 + ((value - 0xD800) << 10) + (src[i + 1] - 0xDC00u);
    }
    std::uint8_t bytes[4];
    std::size_t n = 0;
    if (value < 0x80) {
      bytes[n++] = static_cast<std::uint8_t>(value);
    } else if (value < 0x800) {
      bytes[n++] = static_cast<std::uint8_t>(0xC0 | value >> 6);
      bytes[n++] = static_cast<std::uint8_t>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
      bytes[n++] = static_cast<std::uint8_t>(0xE0 | value >> 12);
      bytes[n++] = static_cast<std::uint8_t>(0x80 | ((value >> 6) & 0x3F));
      bytes[n++] = static_cast<std::uint8_t>(0x80 | (value & 0x3F));
    } else {
      bytes[n++] = static_cast<std::uint8_t>(0xF0 | value >> 18);
      bytes[n++] = static_cast<std::uint8_t>(0x80 | ((value >> 12) & 0x3F));
      bytes[n++] = static_cast<std::uint8_t>(0x80 | ((value >> 6) & 0x3F));
      bytes[n++] = static_cast<std::uint8_t>(0x80 | (value & 0x3F));
    }
    // A character that no longer fits ends the conversion whole.
    if (capacity - written < n) break;
    for (std::size_t b = 0; b < n; ++b) dest[written++] = bytes[b];
    // Only a joined pair reaches 0x10000, and its second unit is already used up.
    if (value >= 0x10000) ++i;
  }
  return static_cast<std::uint32_t>(written);
}

std::int32_t ConverterUTF8::FromUnicodeString(std::uint8_t* dest, std::int32_t capacity, const String& text) {
  // A negative capacity counts as no room, since the cast alone would turn it into a huge size.
  const std::size_t room = capacity < 0 ? 0 : static_cast<std::size_t>(capacity);
  return static_cast<std::int32_t>(FromUnicode(dest, room, text.Terminated(), text.Length()));
}

}  // namespace Processor

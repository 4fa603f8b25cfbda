/*
 * Writes integers in the base m_radix and reads such text back as a double. Format lends its
 * string to FormatToBuffer, which builds the digits from the back; Parse stands apart from both
 * and reports how much text it took. The base must lie between 2 and 16 for writing, as kDigits
 * has sixteen entries and a base of 1 would never shrink the number.
 */
#include "processor/format/form_hex.h"

#include <cstring>
#include <limits>

#include "core/common/assert.h"

namespace Processor {
namespace {

constexpr const char kSource[] = "processor/format/form_hex";
constexpr char kDigits[] = "0123456789ABCDEF";
constexpr std::size_t kFormatCapacity = 33;

int DigitValue(UChar16 unit) {
  if (unit >= '0' && unit <= '9') return unit - '0';
  if (unit >= 'A' && unit <= 'Z') return unit - 'A' + 10;
  if (unit >= 'a' && unit <= 'z') return unit - 'a' + 10;
  return -1;
}

}  // namespace

std::int32_t NumberFormatHEX::FormatToBuffer(UChar16* dest, std::size_t capacity, const Variant& value,
                                             std::int32_t minDigits) {
  std::uint64_t number = 0;
  switch (value.GetType()) {
    case Variant::TLong:
    // The mask keeps a negative 32-bit value at its own width: -1 in base 16 gives FFFFFFFF.
    case Variant::TULong: number = value.RawBits() & 0xFFFFFFFFu; break;
    case Variant::TLong64:
    case Variant::TULong64: number = value.RawBits(); break;
    default: AssertFailed("false", kSource, 39); return 0;
  }
  if (capacity == 0) return 0;
  const std::uint64_t radix = static_cast<std::uint64_t>(m_radix);
  // Digits come lowest first, so they fill the buffer from its end and are moved to the front
  // afterwards. 255 in base 16 with minDigits 4 becomes 00FF; zero still gives one digit.
  std::size_t at = capacity;
  do {
    dest[--at] = static_cast<UChar16>(kDigits[number % radix]);
    number /= radix;
  } while (number != 0 && at > 0);
  while (at > 0 && static_cast<std::int64_t>(capacity - at) < minDigits) dest[--at] = '0';
  const std::size_t count = capacity - at;
  if (at > 0) std::memmove(dest, dest + at, count * sizeof(UChar16));
  return static_cast<std::int32_t>(count);
}

std::int32_t NumberFormatHEX::Format(String& out, const Variant& value, std::int32_t minDigits) {
  out.Resize(kFormatCapacity);
  const std::int32_t count = FormatToBuffer(out.Data(), kFormatCapacity, value, minDigits);
  out.Resize(static_cast<std::size_t>(count));
  return count;
}

double NumberFormatHEX::Parse(const String& text, std::int32_t* consumed) {
  std::size_t used = 0;
  auto finish = [&](double result) {
    if (consumed) *consumed = static_cast<std::int32_t>(used);
    return result;
  };
  if (text.IsEmpty()) return finish(0);
  const UChar16 first = text[0];
  if (first < '+' || first > 'z' || first == '.' || first == '/' || first == ',') return finish(0);

  std::uint64_t radix = static_cast<std::uint64_t>(m_radix);
  std::uint64_t value = 0;
  bool negative = false;
  bool zeroSeen = false;
  bool nonZeroSeen = false;
  bool switched = false;
  for (std::size_t i = 0; i < text.Length(); ++i) {
    const UChar16 unit = text[i];
    if (unit == '+' || unit == '-') {
      if (i != 0) break;
      negative = unit == '-';
    } else if ((unit == 'x' || unit == 'X') && zeroSeen && !nonZeroSeen && !switched) {
      // Taken once, after leading zeros alone, whatever m_radix says: 0x1F reads as 31 with 4
      // units used.
      radix = 16;
      switched = true;
    } else {
      const int digit = DigitValue(unit);
      if (digit < 0) break;
      if (digit == 0 && !nonZeroSeen) {
        zeroSeen = true;
      } else {
        if (static_cast<std::uint64_t>(digit) >= radix) break;
        // Past 64 bits the number ends instead of wrapping around.
        if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(digit)) / radix) break;
        value = value * radix + static_cast<std::uint64_t>(digit);
        nonZeroSeen = true;
      }
    }
    // Reached for accepted units alone, so a break leaves used at the end of the number: 12G in
    // base 16 gives 18 with 2 used.
    used = i + 1;
  }
  // Above 2^53 the double may round the value.
  const double magnitude = static_cast<double>(value);
  return finish(negative ? -magnitude : magnitude);
}

}  // namespace Processor

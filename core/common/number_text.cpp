/*
 * Fills numbered placeholders in text templates and converts between numbers and text. One
 * template serves the 8-bit and the UTF-16 substitution, and another the three hexadecimal
 * writers. ParseDecimalA and ParseDecimalW accept whatever strtoull accepts, while ParseNumberW
 * checks each character and reports failure.
 */
#include "core/common/number_text.h"

#include <cstdio>
#include <cstdlib>

#include "core/common/resource/message_table.h"
#include "core/common/text_conversion.h"

namespace {

template <class String, class Args>
String Substitute(const String& pattern, const Args& arguments) {
  using Char = typename String::value_type;
  String text = pattern;
  std::size_t search = 0;
  for (;;) {
    const std::size_t open = text.find(Char('{'), search);
    if (open == String::npos) return text;
    std::size_t end = open + 1;
    while (end < text.size() && text[end] >= Char('0') && text[end] <= Char('9')) ++end;
    // A brace without digits is plain text; the search goes on right behind it.
    if (end == open + 1) {
      search = open + 1;
      continue;
    }
    if (end >= text.size() || text[end] != Char('}')) {
      // Resumes at the character that broke the placeholder, since it may open another: in "{1{0}"
      // the inner "{0}" is still replaced.
      search = end;
      continue;
    }
    char digits[64];
    std::size_t count = 0;
    for (std::size_t i = open + 1; i < end && count < 63; ++i) digits[count++] = static_cast<char>(text[i]);
    digits[count] = 0;
    const auto index = static_cast<std::uint32_t>(std::strtoull(digits, nullptr, 10));
    // Later placeholders stay as well: "{0}-{2}-{1}" with the arguments a and b gives "a-{2}-{1}".
    if (index >= arguments.size()) return text;
    const String& argument = arguments[index];
    text.replace(open, end + 1 - open, argument);
    // Steps over the inserted text: "{0}{1}" with the arguments "{1}" and "b" gives "{1}b".
    search = open + argument.size();
  }
}

template <std::size_t N, class Char>
void FormatHex(Char (&out)[N], std::uint64_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  // Fills from the right, one digit for each four bits, so small values get leading zeros: 0x0A in
  // a char[3] gives "0A".
  for (std::size_t i = N - 1; i-- > 0;) {
    out[i] = static_cast<Char>(kDigits[value & 0xF]);
    value >>= 4;
  }
  out[N - 1] = 0;
}

int DigitValue(unsigned short c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string SubstituteArgs(const std::string& pattern, const std::vector<std::string>& arguments) {
  return Substitute(pattern, arguments);
}

Common::UString SubstituteArgs16(const Common::UString& pattern, const std::vector<Common::UString>& arguments) {
  return Substitute(pattern, arguments);
}

Common::UString FormatWith1Arg(const unsigned short* pattern, const char* argument0) {
  return SubstituteArgs16(pattern ? Common::UString(pattern) : Common::UString(), {ToUtf16(argument0)});
}

Common::UString FormatWith2Args(const unsigned short* pattern, const char* argument0, const char* argument1) {
  return SubstituteArgs16(pattern ? Common::UString(pattern) : Common::UString(),
                          {ToUtf16(argument0), ToUtf16(argument1)});
}

void ParseDecimalA(const char* text, std::int32_t& value) {
  // The cast keeps the low 32 bits: "4294967297" gives 1.
  value = text ? static_cast<std::int32_t>(std::strtoull(text, nullptr, 10)) : 0;
}

void ParseDecimalW(const unsigned short* text, std::int32_t& value) {
  std::string narrow;
  for (; text && *text; ++text) narrow.push_back(static_cast<char>(*text & 0xFF));
  ParseDecimalA(narrow.c_str(), value);
}

// Look at the result before using the value: on failure it may hold what was parsed so far, as 12
// for "12z". The prefix and suffix forms belong to radix 10; with radix 16, "0x12" fails because x
// is no digit of that base.
bool ParseNumberW(std::uint64_t& value, const unsigned short* text, std::uint8_t radix) {
  value = 0;
  if (text == nullptr) return false;
  const bool decimalRules = radix == 10;
  std::uint64_t base = radix;
  std::size_t length = 0;
  while (text[length]) ++length;
  // The suffix comes after the digits but decides their base, so it is looked for first: "12h"
  // gives 18, not 12.
  if (decimalRules && length >= 2) {
    std::size_t last = length;
    while (last > 0 && text[last - 1] == ' ') --last;
    if (last > 0 && (text[last - 1] == 'h' || text[last - 1] == 'H')) base = 16;
  }
  std::size_t i = 0;
  while (text[i] == ' ') ++i;
  bool ended = false;
  bool sawX = false;
  std::size_t digits = 0;
  for (; i < length; ++i) {
    const unsigned short c = text[i];
    if (ended) {
      if (c != ' ') return false;
      continue;
    }
    if (c == ' ') {
      ended = true;
      continue;
    }
    // Turns away signs, points and tabs, which all lie below '0'.
    if (c <= '/') return false;
    if (decimalRules && (c == 'h' || c == 'H')) {
      if (sawX) return false;
      ended = true;
      continue;
    }
    if (decimalRules && (c == 'x' || c == 'X')) {
      // The x must follow zeros alone. The digit count then starts again, so "0x" without further
      // digits fails at the end.
      if (digits == 0 || value != 0 || sawX) return false;
      sawX = true;
      base = 16;
      digits = 0;
      continue;
    }
    const int digit = DigitValue(c);
    if (digit < 0 || static_cast<std::uint64_t>(digit) >= base) return false;
    if (__builtin_mul_overflow(value, base, &value)) return false;
    if (__builtin_add_overflow(value, static_cast<std::uint64_t>(digit), &value)) return false;
    ++digits;
  }
  return digits > 0;
}

void FormatDecimal64W(unsigned short (&out)[21], std::uint64_t value) {
  unsigned short reversed[20];
  std::size_t count = 0;
  // Runs at least once, so that 0 gives "0". The largest 64-bit value has 20 digits, which fills
  // the local array and leaves the 21st unit of the output for the terminator.
  do {
    reversed[count++] = static_cast<unsigned short>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
  out[count] = 0;
}

void ByteToHex(char (&out)[3], std::uint8_t value) { FormatHex(out, value); }
void FormatHex32W(unsigned short (&out)[9], std::uint32_t value) { FormatHex(out, value); }
void FormatHex64W(unsigned short (&out)[17], std::uint64_t value) { FormatHex(out, value); }

DottedNumber::DottedNumber(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  // Four numbers of up to 10 digits, three dots and the terminator take at most 44 bytes.
  char text[48];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a, b, c, d);
  m_text = text;
}

void SplitString(const std::string& text, char separator, std::vector<std::string>& out) {
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
    out.push_back(text.substr(start, at - start));
  // The piece after the last separator is added even when empty: "a," gives "a" and "", and an
  // empty text gives one empty piece.
  out.push_back(text.substr(start));
}

int GetResourceNumber() { return std::atoi(GetMessageText(MSG_LANGUAGE_NUMBER)); }

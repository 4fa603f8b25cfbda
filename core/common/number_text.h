#pragma once
// Numbered placeholders ("{0}", "{1}", ...) in 8-bit and UTF-16 templates,
// digits for the text libraries, strict number parsing, a four-part dotted
// number, splitting at one character and error-code packing.
#include <cstdint>
#include <string>
#include <vector>

#include "core/common/ustring.h"

// Each "{N}" is replaced by argument N, left to right. Substitution stops at
// the first placeholder whose N has no argument; text inserted from an
// argument is never searched again.
std::string SubstituteArgs(const std::string& pattern, const std::vector<std::string>& arguments);
Common::UString SubstituteArgs16(const Common::UString& pattern, const std::vector<Common::UString>& arguments);

// The arguments are UTF-8 (null gives an empty text).
Common::UString FormatWith1Arg(const unsigned short* pattern, const char* argument0);
Common::UString FormatWith2Args(const unsigned short* pattern, const char* argument0, const char* argument1);

// strtoull in base 10 truncated to 32 bits; bad text gives 0, nothing is reported.
void ParseDecimalA(const char* text, std::int32_t& value);
// The same after keeping each unit's low byte.
void ParseDecimalW(const unsigned short* text, std::int32_t& value);

// Strict parse: optional leading and trailing spaces, digits of `radix`;
// with radix 10 also "0x..." and "...h" for hexadecimal. False for anything
// else and on 64-bit overflow.
bool ParseNumberW(std::uint64_t& value, const unsigned short* text, std::uint8_t radix);

// Decimal digits without leading zeros, NUL-terminated.
void FormatDecimal64W(unsigned short (&out)[21], std::uint64_t value);
// Upper-case hexadecimal, zero-padded to the type's width, NUL-terminated.
void ByteToHex(char (&out)[3], std::uint8_t value);
void FormatHex32W(unsigned short (&out)[9], std::uint32_t value);
void FormatHex64W(unsigned short (&out)[17], std::uint64_t value);

class DottedNumber {
 public:
  DottedNumber(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d);
  std::string ToString() const { return m_text; }

 private:
  std::string m_text;
};

// Appends the pieces between separators (empty pieces included) to `out`.
void SplitString(const std::string& text, char separator, std::vector<std::string>& out);

constexpr std::uint32_t MakeErrorCode(std::uint32_t module, std::uint32_t number) { return module << 16 | number; }
constexpr std::uint32_t ErrorCodeModule(std::uint32_t code) { return code >> 16; }
constexpr std::uint32_t ErrorCodeNumber(std::uint32_t code) { return code & 0xFFFF; }

// The current language's number (the English catalogue holds 1).
int GetResourceNumber();

#pragma once
// The four converters behind CreateConverter.
#include <unicode/ucnv.h>

#include "processor/convert/converter.h"

namespace Processor {

// An ICU code-page converter, owned and closed by the destructor; without
// one (opening failed) the conversions answer 0.
class ConverterICU : public Converter {
 public:
  // nullptr: ICU's default converter.
  explicit ConverterICU(const char* name);
  ~ConverterICU() override;
  std::uint32_t MaxBytes(std::size_t units) override;
  std::uint32_t MaxBytesFor(const String& text) override;
  std::uint32_t ToUnicode(UChar16* dest, std::size_t capacity, const std::uint8_t* src, std::size_t length) override;
  // out is replaced.
  std::int32_t ToUnicodeString(String& out, const std::uint8_t* src, std::size_t length) override;
  std::uint32_t FromUnicode(std::uint8_t* dest, std::size_t capacity, const UChar16* src, std::size_t count) override;
  // The full length of the converted text; dest holds what fits, then a
  // zero byte when there is room.
  std::int32_t FromUnicodeString(std::uint8_t* dest, std::int32_t capacity, const String& text) override;
  bool SetSubstitutionMode(std::int32_t mode) override;

 protected:
  struct Borrowed {};
  ConverterICU(Borrowed, UConverter* converter) : m_converter(converter) {}
  UConverter* m_converter = nullptr;
};

// An ICU converter borrowed from the shared context; never closed here.
class ConverterStd : public ConverterICU {
 public:
  explicit ConverterStd(UConverter* shared) : ConverterICU(Borrowed{}, shared) {}
  ~ConverterStd() override { m_converter = nullptr; }
};

// UTF-8 written and read without ICU. Only shortest forms up to U+10FFFF
// decode; any other byte stands for the unit of its own value, so stray
// bytes survive as U+0080..U+00FF. Supplementary characters travel as
// surrogate pairs; a lone surrogate is written as three bytes.
class ConverterUTF8 final : public Converter {
 public:
  std::uint32_t MaxBytes(std::size_t units) override;
  std::uint32_t MaxBytesFor(const String& text) override;
  std::uint32_t ToUnicode(UChar16* dest, std::size_t capacity, const std::uint8_t* src, std::size_t length) override;
  // Appends to out (not cleared); out's length.
  std::int32_t ToUnicodeString(String& out, const std::uint8_t* src, std::size_t length) override;
  // Asks for 4 bytes of room per unit and reports less; never writes past
  // capacity.
  std::uint32_t FromUnicode(std::uint8_t* dest, std::size_t capacity, const UChar16* src, std::size_t count) override;
  std::int32_t FromUnicodeString(std::uint8_t* dest, std::int32_t capacity, const String& text) override;
  bool SetSubstitutionMode(std::int32_t) override { return false; }
};

// The program's own reversible encoding of UTF-16 text into printable
// bytes: each unit is mixed with a position-dependent key and written as
// three characters of a 64-character alphabet, after a marker unit.
//
// This is an ENCODING, NOT PROTECTION: the keys, the alphabet and the
// marker are fixed in the program and anyone can reverse it. No secret
// (password, token, key) may pass through it.
class ConverterEncode final : public Converter {
 public:
  explicit ConverterEncode(std::uint16_t marker);
  ~ConverterEncode() override;
  ConverterEncode(const ConverterEncode&) = delete;
  ConverterEncode& operator=(const ConverterEncode&) = delete;
  std::uint32_t MaxBytes(std::size_t units) override;
  std::uint32_t MaxBytesFor(const String& text) override;
  std::uint32_t ToUnicode(UChar16* dest, std::size_t capacity, const std::uint8_t* src, std::size_t length) override;
  // Appends to out; the units appended.
  std::int32_t ToUnicodeString(String& out, const std::uint8_t* src, std::size_t length) override;
  std::uint32_t FromUnicode(std::uint8_t* dest, std::size_t capacity, const UChar16* src, std::size_t count) override;
  std::int32_t FromUnicodeString(std::uint8_t* dest, std::int32_t capacity, const String& text) override;
  bool SetSubstitutionMode(std::int32_t) override { return false; }

  // The marker that CreateConverter(4) uses.
  static constexpr std::uint16_t kMarker = 0x5EC7;
  // Keys repeat after this many positions (the marker's included).
  static constexpr std::size_t kKeyCount = 2040;

 private:
  template <class Sink>
  std::uint32_t Decode(const std::uint8_t* src, std::size_t length, std::size_t room, Sink sink) const;

  std::uint16_t m_marker;
  std::uint8_t* m_reverse;  // byte -> alphabet index, 256 entries
};

}  // namespace Processor

#pragma once
// Converters between 8-bit text in some encoding and UTF-16. Conversions
// take explicit lengths (sources need no terminating zero) and answer
// counts; 0 means nothing was converted or the conversion failed.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "processor/utils/string16.h"

namespace Processor {

class Converter {
 public:
  // Bytes needed at most for that many UTF-16 units.
  virtual std::uint32_t MaxBytes(std::size_t units) = 0;
  virtual std::uint32_t MaxBytesFor(const String& text) = 0;
  // Units written into dest.
  virtual std::uint32_t ToUnicode(UChar16* dest, std::size_t capacity, const std::uint8_t* src, std::size_t length) = 0;
  // The decoded source into out (see each converter whether out is replaced
  // or appended to); out's length, or the units appended.
  virtual std::int32_t ToUnicodeString(String& out, const std::uint8_t* src, std::size_t length) = 0;
  // Bytes written into dest.
  virtual std::uint32_t FromUnicode(std::uint8_t* dest, std::size_t capacity, const UChar16* src,
                                    std::size_t count) = 0;
  virtual std::int32_t FromUnicodeString(std::uint8_t* dest, std::int32_t capacity, const String& text) = 0;
  // What becomes of a unit the encoding lacks: 0 substitute, 1 skip,
  // 2 stop with a failure. False when the converter has no such modes.
  virtual bool SetSubstitutionMode(std::int32_t mode) = 0;
  virtual ~Converter() = default;
};

// 0: ICU's default converter (the platform's code page); 1: UTF-8;
// 2: the shared console converter (the language's console code page);
// 3: the shared default converter; 4: the program's own scrambled text
// encoding. Null for any other type.
std::unique_ptr<Converter> CreateConverter(std::uint32_t type);
// The flags have no meaning yet; they are accepted and ignored.
std::unique_ptr<Converter> CreateConverter(std::uint32_t type, std::uint32_t flags);

}  // namespace Processor

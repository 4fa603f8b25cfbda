#pragma once
// The tagged value that carries arguments into the message formats: 16
// bytes of payload and a tag. Texts and identifiers come from the
// allocator's pools; copying follows the tag (a new pooled text, one more
// reference to a blob, an interface or an error chain) and so does release.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/common/error.h"
#include "processor/ref/ref.h"
#include "processor/utils/interface.h"
#include "processor/utils/string16.h"

namespace Processor {

// A reference-counted block of bytes (TBinary); it owns a copy of them.
class BinaryBlock : public RefObject {
 public:
  static RefPtr<BinaryBlock> Create(const void* data, std::size_t length);
  ~BinaryBlock() override;

  std::size_t length;
  unsigned char* data;

 private:
  BinaryBlock(const void* bytes, std::size_t size);
};

class Variant {
 public:
  enum Type : std::int32_t {
    TDate,  // milliseconds since 1970-01-01 00:00 UTC as a double; 0 = no date
    TDouble,
    TLong,   // signed, read as 64 bits
    TULong,  // unsigned, read as 64 bits
    TString,
    TLong64,
    TULong64,
    TInterface,
    TBinary,
    TIdentifier,  // 8-bit text
    TBool,
    TVariant,
    TError,
    TEmpty,
  };

  // The exception of typed access and of failed conversions.
  class [[nodiscard]] Error : public Common::Error {
   public:
    explicit Error(const Common::Error& chain) : Common::Error(chain) {}
  };

  class Allocator;

  Variant() noexcept { m_payload.raw[0] = m_payload.raw[1] = 0; }
  Variant(const Variant& other);
  Variant& operator=(const Variant& other);
  ~Variant();

  Type GetType() const noexcept { return m_type; }

  void SetDate(double value);
  void SetDouble(double value);
  void SetLong(std::int64_t value);
  void SetULong(std::uint64_t value);
  // Tag 4: the text goes into a string from the pool.
  void SetString(const String& text);
  void SetString(const UChar16* text);
  void SetLong64(std::int64_t value);
  void SetULong64(std::uint64_t value);
  // Takes a reference through the table (when the object is not null).
  void SetInterface(void* object, const InterfaceTable* table);
  void SetBinary(BinaryBlock* block);
  void SetIdentifier(const char* text);
  void SetBool(bool value);
  void SetVariant();
  void SetError(const Common::Error& error);
  void SetEmpty();

  // Typed access: each throws Variant::Error when the tag differs.
  double GetDate() const;
  double GetDouble() const;
  std::int64_t GetLong() const;
  std::uint64_t GetULong() const;
  const String& GetString() const;
  std::int64_t GetLong64() const;
  std::uint64_t GetULong64() const;
  InterfacePointer GetInterface() const;
  BinaryBlock* GetBinary() const;
  const char* GetIdentifier() const;
  bool GetBool() const;
  Common::Error GetError() const;

  // The raw 64-bit payload of the integer tags, whatever the tag.
  std::uint64_t RawBits() const noexcept { return m_payload.bits; }

 private:
  void Release() noexcept;
  void CopyFrom(const Variant& other);

  union Payload {
    double number;
    std::int64_t signedValue;
    std::uint64_t bits;
    String* string;
    std::string* identifier;
    BinaryBlock* binary;
    Common::ErrorInfo* error;
    bool boolean;
    struct {
      void* object;
      const InterfaceTable* table;
    } interface;
    std::uint64_t raw[2];
  };
  Payload m_payload;
  Type m_type = TEmpty;
};

// Throws Variant::Error (the get-value error) when the tag differs.
void CheckType(const Variant& value, Variant::Type type);
// The value as text / as a number; Variant::Error when no conversion applies.
String ToText(const Variant& value);
double ToDouble(const Variant& value);

// The errors of typed access and conversion, code 0xF0001.
void FormatConversionError(Common::Error& out, const Variant& value, Variant::Type target);
void FormatGetValueError(Common::Error& out, const Variant& value, Variant::Type wanted);

}  // namespace Processor

/*
 * Implements a tagged value whose payload is a plain number, an owned heap text or a counted
 * reference, as the tag says. Setters that allocate or count a reference do so before Release
 * drops the old payload, and set the tag last. Getters test the tag first; a mismatch is formatted
 * into an error, using variants as message arguments, and thrown.
 */
#include "processor/utils/variant.h"

#include <cstring>
#include <new>

#include "core/common/number_text.h"
#include "core/common/resource/message_table.h"
#include "processor/string_enum.h"
#include "processor/utils/variant_allocator.h"
#include "processor/utils/variant_formatting.h"

namespace Processor {
namespace {

constexpr std::uint32_t kVariantErrorCode = MakeErrorCode(0xF, 0x1);

[[noreturn]] void ThrowGetValueError(const Variant& value, Variant::Type wanted) {
  Common::Error error;
  FormatGetValueError(error, value, wanted);
  throw Variant::Error(error);
}

// The tag's name as the identifier argument of an error text.
void SetTypeName(Variant& out, Variant::Type type) { out.SetIdentifier(ToString(GetVariantTypeTable(), type)); }

}  // namespace

RefPtr<BinaryBlock> BinaryBlock::Create(const void* data, std::size_t length) {
  return RefPtr<BinaryBlock>::Adopt(new BinaryBlock(data, length));
}

// An empty block still gets one byte of storage, and bytes may then be null because nothing is
// copied.
BinaryBlock::BinaryBlock(const void* bytes, std::size_t size) : length(size), data(new unsigned char[size ? size : 1]) {
  if (size) std::memcpy(data, bytes, size);
}

BinaryBlock::~BinaryBlock() { delete[] data; }

// Delegating first means that a throw in CopyFrom still runs the destructor, on a variant in its
// default state.
Variant::Variant(const Variant& other) : Variant() { CopyFrom(other); }

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    // The copy is made before anything is dropped, so a failed allocation leaves this variant as
    // it was. Its payload is then taken over, and the TEmpty tag stops its destructor from freeing
    // what now belongs here.
    Variant copy(other);
    Release();
    m_payload = copy.m_payload;
    m_type = copy.m_type;
    copy.m_type = TEmpty;
  }
  return *this;
}

Variant::~Variant() { Release(); }

// Overwrites the payload without releasing it, so it is only for a variant that owns nothing.
// Texts are duplicated, while interfaces, binaries and errors gain a reference and stay shared.
// Payload and tag are stored last, after everything that can throw.
void Variant::CopyFrom(const Variant& other) {
  Payload payload = other.m_payload;
  switch (other.m_type) {
    case TString: payload.string = VariantAllocator::Get()->AllocString(*other.m_payload.string); break;
    case TIdentifier:
      payload.identifier = VariantAllocator::Get()->AllocIdentifier(other.m_payload.identifier->c_str());
      break;
    case TInterface:
      if (payload.interface.object && payload.interface.table && payload.interface.table->AddRef)
        payload.interface.table->AddRef(payload.interface.object);
      break;
    case TBinary:
      if (payload.binary) payload.binary->AddRef();
      break;
    case TError: Common::AddRefErrorInfo(payload.error); break;
    default: break;
  }
  m_payload = payload;
  m_type = other.m_type;
}

// The tag is cleared first, so code reached through an interface's Release would find this variant
// empty rather than release the payload twice.
void Variant::Release() noexcept {
  const Type type = m_type;
  m_type = TEmpty;
  switch (type) {
    // An exception leaving this noexcept function would end the process, so when the allocator
    // throws the text is deleted directly.
    case TString: try { VariantAllocator::Get()->FreeString(m_payload.string);
      } catch (...) {
        delete m_payload.string;
      }
      break;
    case TIdentifier: try { VariantAllocator::Get()->FreeIdentifier(m_payload.identifier);
      } catch (...) {
        delete m_payload.identifier;
      }
      break;
    case TInterface:
      if (m_payload.interface.object && m_payload.interface.table && m_payload.interface.table->Release)
        m_payload.interface.table->Release(m_payload.interface.object);
      break;
    case TBinary:
      if (m_payload.binary) m_payload.binary->Release();
      break;
    case TError: Common::ReleaseErrorChain(m_payload.error); break;
    default: break;
  }
  m_payload.raw[0] = m_payload.raw[1] = 0;
}

// Releasing first is fine here: the setters take plain numbers by value, so nothing can fail
// afterwards and the value cannot lie in the payload being dropped. It must come before the store,
// as Release zeroes the payload.
#define DORNICK_VARIANT_SET(type, field, value) \
  do {                                          \
    Release();                                  \
    m_payload.field = (value);                  \
    m_type = (type);                            \
  } while (0)

void Variant::SetDate(double value) { DORNICK_VARIANT_SET(TDate, number, value); }
void Variant::SetDouble(double value) { DORNICK_VARIANT_SET(TDouble, number, value); }
void Variant::SetLong(std::int64_t value) { DORNICK_VARIANT_SET(TLong, signedValue, value); }
void Variant::SetULong(std::uint64_t value) { DORNICK_VARIANT_SET(TULong, bits, value); }
void Variant::SetLong64(std::int64_t value) { DORNICK_VARIANT_SET(TLong64, signedValue, value); }
void Variant::SetULong64(std::uint64_t value) { DORNICK_VARIANT_SET(TULong64, bits, value); }
void Variant::SetBool(bool value) { DORNICK_VARIANT_SET(TBool, boolean, value); }
void Variant::SetVariant() { DORNICK_VARIANT_SET(TVariant, bits, 0); }
void Variant::SetEmpty() { Release(); }

#undef DORNICK_VARIANT_SET

// Allocated before the release because text may be this variant's own string, as in
// v.SetString(v.GetString()); a throw also leaves the old value in place.
void Variant::SetString(const String& text) {
  String* string = VariantAllocator::Get()->AllocString(text);
  Release();
  m_payload.string = string;
  m_type = TString;
}

void Variant::SetString(const UChar16* text) { SetString(String(text)); }

// The same order as in SetString: text may come from this variant's GetIdentifier.
void Variant::SetIdentifier(const char* text) {
  std::string* identifier = VariantAllocator::Get()->AllocIdentifier(text);
  Release();
  m_payload.identifier = identifier;
  m_type = TIdentifier;
}

// Counting before releasing matters when the same object is set again: its last reference could
// otherwise go in between. A null object is stored as it is, still tagged TInterface.
void Variant::SetInterface(void* object, const InterfaceTable* table) {
  if (object && table && table->AddRef) table->AddRef(object);
  Release();
  m_payload.interface.object = object;
  m_payload.interface.table = table;
  m_type = TInterface;
}

void Variant::SetBinary(BinaryBlock* block) {
  if (block) block->AddRef();
  Release();
  m_payload.binary = block;
  m_type = TBinary;
}

// The variant takes a reference of its own, and the caller's error keeps its own.
void Variant::SetError(const Common::Error& error) {
  Common::ErrorInfo* head = error.GetInfo();
  Common::AddRefErrorInfo(head);
  Release();
  m_payload.error = head;
  m_type = TError;
}

double Variant::GetDate() const {
  CheckType(*this, TDate);
  return m_payload.number;
}
double Variant::GetDouble() const {
  CheckType(*this, TDouble);
  return m_payload.number;
}
// The tag must match exactly: after SetLong64(7) this throws, although both types use the same
// payload field.
std::int64_t Variant::GetLong() const {
  CheckType(*this, TLong);
  return m_payload.signedValue;
}
std::uint64_t Variant::GetULong() const {
  CheckType(*this, TULong);
  return m_payload.bits;
}
// Refers to the variant's own text, so it ends with the next set, assignment or destruction.
const String& Variant::GetString() const {
  CheckType(*this, TString);
  return *m_payload.string;
}
std::int64_t Variant::GetLong64() const {
  CheckType(*this, TLong64);
  return m_payload.signedValue;
}
std::uint64_t Variant::GetULong64() const {
  CheckType(*this, TULong64);
  return m_payload.bits;
}
// No reference is added, unlike with FindInterface: a caller that keeps the pointer longer than
// the variant holds it has to count its own.
InterfacePointer Variant::GetInterface() const {
  CheckType(*this, TInterface);
  return {m_payload.interface.object, m_payload.interface.table};
}
// Borrowed like the interface, and null when a null block was set.
BinaryBlock* Variant::GetBinary() const {
  CheckType(*this, TBinary);
  return m_payload.binary;
}
const char* Variant::GetIdentifier() const {
  CheckType(*this, TIdentifier);
  return m_payload.identifier->c_str();
}
bool Variant::GetBool() const {
  CheckType(*this, TBool);
  return m_payload.boolean;
}
// The added reference goes to the returned error, which can therefore outlive the variant.
Common::Error Variant::GetError() const {
  CheckType(*this, TError);
  Common::AddRefErrorInfo(m_payload.error);
  return Common::Error::Adopt(m_payload.error);
}

void CheckType(const Variant& value, Variant::Type type) {
  if (value.GetType() != type) ThrowGetValueError(value, type);
}

// Only describes the failure and leaves throwing to the caller. The arguments are the held tag,
// the value and the target tag, in the order the message text counts on.
void FormatConversionError(Common::Error& out, const Variant& value, Variant::Type target) {
  static constexpr Common::ErrorLocation kWhere =
      Common::MakeErrorLocation("processor/utils/variant", "FormatConversionError", 39);
  Variant arguments[3];
  SetTypeName(arguments[0], value.GetType());
  arguments[1] = value;
  SetTypeName(arguments[2], target);
  const String text = FormatVariantMessage(GetMessageText(MSG_VARIANT_CONVERSION_FAILED), arguments, 3);
  out = Common::Error(kVariantErrorCode, text.Terminated(), kWhere);
}

// Here the wanted tag comes first: GetDouble on a TLong of 7 passes TDouble, TLong and 7.
void FormatGetValueError(Common::Error& out, const Variant& value, Variant::Type wanted) {
  static constexpr Common::ErrorLocation kWhere =
      Common::MakeErrorLocation("processor/utils/variant", "FormatGetValueError", 46);
  Variant arguments[3];
  SetTypeName(arguments[0], wanted);
  SetTypeName(arguments[1], value.GetType());
  arguments[2] = value;
  const String text = FormatVariantMessage(GetMessageText(MSG_VARIANT_GET_VALUE_FAILED), arguments, 3);
  out = Common::Error(kVariantErrorCode, text.Terminated(), kWhere);
}

}  // namespace Processor

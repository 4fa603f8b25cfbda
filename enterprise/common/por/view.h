#pragma once
// The read-only interfaces through which the library reads unit trees, the
// item processors that walk them and the visitors that read values. Code
// that owns trees implements these; the library owns none but TraitsHolder.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/common/error.h"
#include "core/common/guid.h"
#include "core/common/noncopyable.h"
#include "core/common/ustring.h"
#include "enterprise/common/por/name_key.h"

namespace Por {

// Walks hand items to Process until it answers true (stop).
template <class T>
class ItemProcessor : Common::NonCopyable {
 public:
  virtual ~ItemProcessor() = default;
  virtual bool Process(T& item) = 0;
};

namespace View {

class UnitReader;
class Traits;

class Unit {
 public:
  virtual ~Unit() = default;
  // Calls the one Visit of the value's kind; a unit without a value calls none.
  virtual void Accept(UnitReader& reader) const = 0;
  virtual const Traits& GetTraits() const = 0;
};

class Trait {
 public:
  virtual ~Trait() = default;
  virtual const NameKey& GetName() const = 0;
  virtual const Unit& GetUnit() const = 0;
};

class Property {
 public:
  virtual ~Property() = default;
  virtual const NameKey& GetName() const = 0;
  virtual const Unit& GetUnit() const = 0;
};

class Traits : Common::NonCopyable {
 public:
  virtual ~Traits() = default;
  virtual void ForEach(ItemProcessor<const Trait>& processor) const = 0;
  // The traits whose name equals the key's.
  virtual void ForEachNamed(const NameKey& name, ItemProcessor<const Trait>& processor) const = 0;
};

template <class T>
class ScalarValue {
 public:
  virtual ~ScalarValue() = default;
  virtual T GetValue() const = 0;
};

template <class T>
class ComplexValue {
 public:
  virtual ~ComplexValue() = default;
  virtual const T& GetValue() const = 0;
};

class NilValue {
 public:
  virtual ~NilValue() = default;
};

class ArrayValue {
 public:
  virtual ~ArrayValue() = default;
  virtual std::uint64_t GetCount() const = 0;
  // Hands the element at `index` to the processor (nothing when out of range).
  virtual void ProcessAt(std::uint64_t index, ItemProcessor<const Unit>& processor) const = 0;
  virtual void ForEach(ItemProcessor<const Unit>& processor) const = 0;
};

class CompositeValue {
 public:
  virtual ~CompositeValue() = default;
  virtual void ForEach(ItemProcessor<const Property>& processor) const = 0;
  // True when the processor asked to stop.
  virtual bool ForEachNamed(const NameKey& name, ItemProcessor<const Property>& processor) const = 0;
};

using BoolValue = ScalarValue<bool>;
using ByteValue = ScalarValue<unsigned char>;
using SByteValue = ScalarValue<signed char>;
using WordValue = ScalarValue<unsigned short>;
using SWordValue = ScalarValue<short>;
using DWordValue = ScalarValue<unsigned int>;
using SDWordValue = ScalarValue<int>;
using QWordValue = ScalarValue<unsigned long long>;
using SQWordValue = ScalarValue<long long>;
using DoubleValue = ScalarValue<double>;
using Blob = std::vector<unsigned char>;
using BlobValue = ComplexValue<Blob>;
using GuidValue = ComplexValue<Common::Guid>;
using StringValue = ComplexValue<Common::UString>;
using ErrorValue = ComplexValue<Common::Error>;

// The 17 value classes in kind-index order (0 nil ... 16 composite).
// clang-format off
#define POR_FOR_EACH_VALUE_KIND(X) \
  X(NilValue, 0) \
  X(BoolValue, 1) \
  X(ByteValue, 2) \
  X(SByteValue, 3) \
  X(WordValue, 4) \
  X(SWordValue, 5) \
  X(DWordValue, 6) \
  X(SDWordValue, 7) \
  X(QWordValue, 8) \
  X(SQWordValue, 9) \
  X(DoubleValue, 10) \
  X(BlobValue, 11) \
  X(GuidValue, 12) \
  X(StringValue, 13) \
  X(ErrorValue, 14) \
  X(ArrayValue, 15) \
  X(CompositeValue, 16)
// clang-format on

// Kind index of a value class.
template <class V>
inline constexpr int kKindIndex = -1;
#define POR_KIND_INDEX(V, I) \
  template <>                \
  inline constexpr int kKindIndex<V> = I;
POR_FOR_EACH_VALUE_KIND(POR_KIND_INDEX)
#undef POR_KIND_INDEX

// What a unit without a value answers as its kind.
inline constexpr int kNoValueKind = 17;
inline constexpr int kStringKind = 13;
inline constexpr int kArrayKind = 15;
inline constexpr int kCompositeKind = 16;

class UnitReader : Common::NonCopyable {
 public:
  virtual ~UnitReader() = default;
#define POR_PURE_VISIT(V, I) virtual void Visit(const V& value) = 0;
  POR_FOR_EACH_VALUE_KIND(POR_PURE_VISIT)
#undef POR_PURE_VISIT
};

// Does nothing for every kind; derived classes override the ones they read.
class NullVisitor : public UnitReader {
 public:
#define POR_EMPTY_VISIT(V, I) \
  void Visit(const V&) override {}
  POR_FOR_EACH_VALUE_KIND(POR_EMPTY_VISIT)
#undef POR_EMPTY_VISIT
};

namespace Detail {

// Forwards every Visit to op->Handle(value), so that one operation type
// with one handler per kind (or a template) serves as a visitor.
template <class Op>
class UnitVisitorAdaptor : public UnitReader {
 public:
  explicit UnitVisitorAdaptor(Op* op) : m_op(op) {}
#define POR_FORWARD_VISIT(V, I) \
  void Visit(const V& value) override { m_op->Handle(value); }
  POR_FOR_EACH_VALUE_KIND(POR_FORWARD_VISIT)
#undef POR_FORWARD_VISIT

 protected:
  Op* m_op;
};

}  // namespace Detail
}  // namespace View

namespace Modification {
class Traits : public View::Traits {
 public:
  virtual void Add(std::unique_ptr<View::Trait> trait) = 0;
  // Removes and destroys every trait of the name; answers how many.
  virtual std::uint32_t Remove(const NameKey& name) = 0;
};
}  // namespace Modification

namespace Construction {
class Traits : public Modification::Traits {};
}  // namespace Construction

}  // namespace Por

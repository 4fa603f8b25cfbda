#pragma once
// Typed reads and queries on units: string getters, trait queries, type
// tests, property lookup and the visitors that insist on one kind.
#include "core/common/ustring.h"
#include "enterprise/common/por/types_mismatch.h"
#include "enterprise/common/por/view.h"

namespace Por::Util {

// What a typed getter does when the unit holds another kind.
namespace TypeMismatchHandlers {
struct Throw {
  template <class T>
  [[noreturn]] static const T* OnMismatch(int expected, int actual, const T*) {
    Detail::ThrowTypeMismatch(expected, actual);
  }
};
struct ReturnFailSafeValue {
  template <class T>
  static const T* OnMismatch(int, int, const T* failSafe) {
    return failSafe;
  }
};
}  // namespace TypeMismatchHandlers

namespace Detail {

struct ComplexValueTag {};

// The operation of a typed getter: points *out at the stored value of the
// kind, or answers for any other kind as the handler says.
template <class T, class Tag, class Handler>
struct UnitValueGetter;

template <class T, class Handler>
struct UnitValueGetter<T, ComplexValueTag, Handler> {
  const T** out;
  const T* failSafe = nullptr;
  bool visited = false;

  void Handle(const View::ComplexValue<T>& value) {
    visited = true;
    *out = &value.GetValue();
  }
  template <class V>
  void Handle(const V&) {
    visited = true;
    *out = Handler::OnMismatch(View::kKindIndex<View::ComplexValue<T>>, View::kKindIndex<V>, failSafe);
  }
};

}  // namespace Detail

// The unit's string; any other kind throws ModuleError 0xFA000A.
const Common::UString& GetStringValue(const View::Unit& unit);
// The unit's string, or failSafe for any other kind.
const Common::UString* GetStringValue(const View::Unit& unit, const Common::UString* failSafe);

bool HasTraits(const View::Unit& unit);
bool HasTrait(const View::Unit& unit, const NameKey& name);
// A trait of that name whose unit's value equals value's (values only).
bool HasTraitWithValue(const View::Unit& unit, const NameKey& name, const View::Unit& value);

bool HaveSameType(const View::Unit& a, const View::Unit& b);
bool IsComposite(const View::Unit& unit);
// An array with a trait "Searchable".
bool IsSearchableArray(const View::Unit& unit);

// The first property of that name, or null.
const View::Property* FindProperty(const View::CompositeValue& composite, const NameKey& name);

// Reads a composite's property of a name; any other kind throws the
// mismatch (expected 16).
class ConstCompositeReader : public View::TypeMismatchThrowingVisitor {
 public:
  explicit ConstCompositeReader(const NameKey& name)
      : TypeMismatchThrowingVisitor(View::kCompositeKind), m_name(name) {}
  using TypeMismatchThrowingVisitor::Visit;
  void Visit(const View::CompositeValue& value) override { m_property = FindProperty(value, m_name); }
  const View::Property* GetProperty() const { return m_property; }

 private:
  NameKey m_name;
  const View::Property* m_property = nullptr;
};

}  // namespace Por::Util

namespace Por::View {

// Arrays only: any other kind throws the mismatch (expected 15).
class ArrayVisitor : public TypeMismatchThrowingVisitor {
 public:
  ArrayVisitor() : TypeMismatchThrowingVisitor(kArrayKind) {}
};

// Hands every element of the visited array to the processor.
class ForEachArrayElementVisitor : public ArrayVisitor {
 public:
  explicit ForEachArrayElementVisitor(ItemProcessor<const Unit>& processor) : m_processor(processor) {}
  using ArrayVisitor::Visit;
  void Visit(const ArrayValue& value) override { value.ForEach(m_processor); }

 private:
  ItemProcessor<const Unit>& m_processor;
};

}  // namespace Por::View

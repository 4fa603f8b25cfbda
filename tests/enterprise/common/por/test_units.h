/*
 * Builds trees of units in memory for the tests to compare, print and walk. A Node hands a reader
 * on to the Value it owns, and that Value calls Visit with itself as the matching view interface,
 * so a reader sees the kind through the overload that is called. NamedUnit ties a name to a node
 * and serves both as trait and as composite property. Nodes are shared, not copied: With changes
 * the node in place, and the change shows in each tree that holds the same Ptr.
 */
#pragma once
// Test-only concrete units (the program implements none): a unit of every
// kind and one without a value, traits kept in a Por::TraitsHolder, arrays,
// and composites that keep insertion order and allow duplicate names. Built
// as expressions, so any tree fits in one table row:
//   Comp({{"a", Int(5)}, {"b", Str("x")}})->With("t", Bool(true))
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "enterprise/common/por/traits_holder.h"
#include "enterprise/common/por/view.h"

namespace PorTest {

using namespace Por;

// Declared ahead because NamedUnit holds a Ptr to a Node, while a Node in turn keeps NamedUnits as
// its traits.
class Node;
using Ptr = std::shared_ptr<Node>;

class Value {
 public:
  // Node destroys its value through this base, so the destructor has to be virtual.
  virtual ~Value() = default;
  virtual void Accept(View::UnitReader& reader) const = 0;
};

class NamedUnit : public View::Trait, public View::Property {
 public:
  // The unit must not be null, since GetUnit dereferences it unchecked.
  NamedUnit(const std::string& name, Ptr unit) : m_name(NameKey::FromText(name)), m_unit(std::move(unit)) {}
  const NameKey& GetName() const override { return m_name; }
  const View::Unit& GetUnit() const override;

 private:
  NameKey m_name;
  Ptr m_unit;
};

// Has to be owned by a shared_ptr before With is called, because shared_from_this throws
// std::bad_weak_ptr otherwise. Make and NoValue create it that way.
class Node : public View::Unit, public std::enable_shared_from_this<Node> {
 public:
  explicit Node(std::unique_ptr<Value> value) : m_value(std::move(value)) {}
  void Accept(View::UnitReader& reader) const override {
    // A node without a value makes no Visit call at all, which is how a reader can tell it from
    // Nil.
    if (m_value) m_value->Accept(reader);
  }
  const View::Traits& GetTraits() const override { return m_traits; }
  // Adds a trait and answers the unit, for chaining.
  Ptr With(const std::string& name, Ptr unit) {
    // Adding a name again does not replace the earlier trait: With("T", Int(1))->With("T", Int(2))
    // leaves two traits called T, which the ordering and walker tests rely on.
    m_traits.Add(std::make_unique<NamedUnit>(name, std::move(unit)));
    return shared_from_this();
  }
  TraitsHolder& Traits() { return m_traits; }

 private:
  std::unique_ptr<Value> m_value;
  TraitsHolder m_traits;
};

// Defined only here because turning a Node into a View::Unit reference needs the complete class.
inline const View::Unit& NamedUnit::GetUnit() const { return *m_unit; }

template <class Interface, class Stored>
class Held : public Value, public Interface {
 public:
  explicit Held(Stored value) : m_value(std::move(value)) {}
  // The cast fixes which Visit overload is taken. GetValue is left to Scalar, which returns a
  // copy, and Complex, which returns a reference that lives as long as the holder.
  void Accept(View::UnitReader& reader) const override { reader.Visit(static_cast<const Interface&>(*this)); }

 protected:
  Stored m_value;
};

template <class T>
class Scalar : public Held<View::ScalarValue<T>, T> {
 public:
  using Held<View::ScalarValue<T>, T>::Held;
  T GetValue() const override { return this->m_value; }
};

template <class T>
class Complex : public Held<View::ComplexValue<T>, T> {
 public:
  using Held<View::ComplexValue<T>, T>::Held;
  const T& GetValue() const override { return this->m_value; }
};

class NilHolder : public Value, public View::NilValue {
 public:
  void Accept(View::UnitReader& reader) const override { reader.Visit(static_cast<const View::NilValue&>(*this)); }
};

class ArrayHolder : public Value, public View::ArrayValue {
 public:
  explicit ArrayHolder(std::vector<Ptr> elements) : m_elements(std::move(elements)) {}
  void Accept(View::UnitReader& reader) const override { reader.Visit(static_cast<const View::ArrayValue&>(*this)); }
  std::uint64_t GetCount() const override { return m_elements.size(); }
  // An index past the end delivers nothing and reports nothing. The processor's answer is ignored,
  // as there is no further element to stop.
  void ProcessAt(std::uint64_t index, ItemProcessor<const View::Unit>& processor) const override {
    if (index < m_elements.size()) processor.Process(*m_elements[index]);
  }
  void ForEach(ItemProcessor<const View::Unit>& processor) const override {
    // A true answer from Process ends the loop; false asks for the next element.
    for (const Ptr& e : m_elements)
      if (processor.Process(*e)) return;
  }

 private:
  std::vector<Ptr> m_elements;
};

class CompositeHolder : public Value, public View::CompositeValue {
 public:
  explicit CompositeHolder(std::vector<std::unique_ptr<NamedUnit>> properties) : m_properties(std::move(properties)) {}
  void Accept(View::UnitReader& reader) const override {
    reader.Visit(static_cast<const View::CompositeValue&>(*this));
  }
  void ForEach(ItemProcessor<const View::Property>& processor) const override {
    for (const auto& p : m_properties)
      if (processor.Process(*p)) return;
  }
  // Goes through properties of the same name in insertion order until the processor answers true.
  // A false result therefore means either that no name matched or that the processor let all
  // matches pass.
  bool ForEachNamed(const NameKey& name, ItemProcessor<const View::Property>& processor) const override {
    for (const auto& p : m_properties) {
      if (std::strcmp(static_cast<const View::Property&>(*p).GetName().GetName(), name.GetName()) == 0 &&
          processor.Process(*p))
        return true;
    }
    return false;
  }

 private:
  std::vector<std::unique_ptr<NamedUnit>> m_properties;
};

template <class V>
Ptr Make(std::unique_ptr<V> value) {
  return std::make_shared<Node>(std::move(value));
}

inline Ptr NoValue() { return std::make_shared<Node>(nullptr); }
inline Ptr Nil() { return Make(std::make_unique<NilHolder>()); }
inline Ptr Bool(bool v) { return Make(std::make_unique<Scalar<bool>>(v)); }
inline Ptr Byte(unsigned char v) { return Make(std::make_unique<Scalar<unsigned char>>(v)); }
inline Ptr SByte(signed char v) { return Make(std::make_unique<Scalar<signed char>>(v)); }
inline Ptr Word(unsigned short v) { return Make(std::make_unique<Scalar<unsigned short>>(v)); }
inline Ptr SWord(short v) { return Make(std::make_unique<Scalar<short>>(v)); }
inline Ptr DWord(unsigned int v) { return Make(std::make_unique<Scalar<unsigned int>>(v)); }
inline Ptr Int(int v) { return Make(std::make_unique<Scalar<int>>(v)); }
inline Ptr QWord(unsigned long long v) { return Make(std::make_unique<Scalar<unsigned long long>>(v)); }
inline Ptr SQWord(long long v) { return Make(std::make_unique<Scalar<long long>>(v)); }
inline Ptr Double(double v) { return Make(std::make_unique<Scalar<double>>(v)); }
inline Ptr BlobOf(std::vector<unsigned char> v) { return Make(std::make_unique<Complex<View::Blob>>(std::move(v))); }
inline Ptr GuidOf(const Common::Guid& v) { return Make(std::make_unique<Complex<Common::Guid>>(v)); }
// Takes the UTF-16 units as they are, so a test can pass unpaired surrogates.
inline Ptr Str(const std::u16string& v) {
  return Make(std::make_unique<Complex<Common::UString>>(Common::UString(v.begin(), v.end())));
}
inline Ptr Str(const char* ascii) {
  Common::UString text;
  // Without the cast a byte such as 0xE9 would be sign-extended to 0xFFE9 where char is signed.
  // The loop stops at the first NUL, so text with an embedded NUL needs the u16string overload.
  for (const char* p = ascii; *p; ++p) text.push_back(static_cast<unsigned char>(*p));
  return Make(std::make_unique<Complex<Common::UString>>(text));
}
inline Ptr Err(const Common::Error& v) { return Make(std::make_unique<Complex<Common::Error>>(v)); }
inline Ptr Arr(std::vector<Ptr> elements) { return Make(std::make_unique<ArrayHolder>(std::move(elements))); }
inline Ptr Comp(std::initializer_list<std::pair<const char*, Ptr>> properties) {
  std::vector<std::unique_ptr<NamedUnit>> held;
  // Elements of an initializer_list are const, so each Ptr is copied and the caller's node stays
  // shared with the composite.
  for (const auto& [name, unit] : properties) held.push_back(std::make_unique<NamedUnit>(name, unit));
  return Make(std::make_unique<CompositeHolder>(std::move(held)));
}

// UTF-16 text of an ASCII literal, for comparing library output.
inline Common::UString U(const char* ascii) {
  Common::UString text;
  for (const char* p = ascii; *p; ++p) text.push_back(static_cast<unsigned char>(*p));
  return text;
}

inline std::string Narrow(const Common::UString& text) {
  std::string out;
  // Keeps the low byte of each unit only: 0x0141 would come out as 0x41, so this suits text up to
  // 0xFF.
  for (auto c : text) out.push_back(static_cast<char>(c));
  return out;
}

}  // namespace PorTest

/*
 * Answers questions about a unit by sending small processors and visitors through its interfaces
 * and reading what they recorded. A processor that has its answer returns true, which ends the
 * walk early. String reads go through one shared routine, whose handler type decides between
 * throwing and a fallback.
 */
#include "enterprise/common/por/unit_queries.h"

#include "enterprise/common/por/unit_equality.h"
#include "enterprise/common/por/value_type.h"

namespace Por::Util {
namespace {

class HasTraitProcessor : public ItemProcessor<const View::Trait> {
 public:
  bool Process(const View::Trait&) override {
    m_found = true;
    return true;
  }
  bool m_found = false;
};

class HasTraitWithValueProcessor : public ItemProcessor<const View::Trait> {
 public:
  explicit HasTraitWithValueProcessor(const View::Unit& value) : m_value(value) {}
  bool Process(const View::Trait& trait) override {
    // Overwriting the result is fine because the walk stops at the first match, so the last answer
    // stored is the final one.
    m_found = ValuesEqual(trait.GetUnit(), m_value);
    return m_found;
  }
  bool m_found = false;

 private:
  const View::Unit& m_value;
};

class ConstPropertyResolver : public ItemProcessor<const View::Property> {
 public:
  bool Process(const View::Property& property) override {
    // The address is kept beyond the walk, so it is good just as long as the composite keeps that
    // property object.
    m_property = &property;
    return true;
  }
  const View::Property* m_property = nullptr;
};

// The unit's string, or the handler's answer for any other kind; a unit
// without a value counts as kind 17.
template <class Handler>
const Common::UString* ReadString(const View::Unit& unit, const Common::UString* failSafe) {
  const Common::UString* text = nullptr;
  Detail::UnitValueGetter<Common::UString, Detail::ComplexValueTag, Handler> getter{&text, failSafe};
  View::Detail::UnitVisitorAdaptor<decltype(getter)> visitor(&getter);
  unit.Accept(visitor);
  // Accept called no handler, so text is still null and the mismatch is answered here, as expected
  // 13 and actual 17.
  if (!getter.visited) text = Handler::OnMismatch(View::kStringKind, View::kNoValueKind, failSafe);
  return text;
}

}  // namespace

const Common::UString& GetStringValue(const View::Unit& unit) {
  // The dereference needs no null check: Throw does not return, and a match yields the address of
  // the stored string.
  return *ReadString<TypeMismatchHandlers::Throw>(unit, nullptr);
}

const Common::UString* GetStringValue(const View::Unit& unit, const Common::UString* failSafe) {
  return ReadString<TypeMismatchHandlers::ReturnFailSafeValue>(unit, failSafe);
}

bool HasTraits(const View::Unit& unit) {
  HasTraitProcessor processor;
  unit.GetTraits().ForEach(processor);
  return processor.m_found;
}

bool HasTrait(const View::Unit& unit, const NameKey& name) {
  HasTraitProcessor processor;
  unit.GetTraits().ForEachNamed(name, processor);
  return processor.m_found;
}

bool HasTraitWithValue(const View::Unit& unit, const NameKey& name, const View::Unit& value) {
  HasTraitWithValueProcessor processor(value);
  unit.GetTraits().ForEachNamed(name, processor);
  return processor.m_found;
}

bool HaveSameType(const View::Unit& a, const View::Unit& b) { return GetValueTypeIndex(a) == GetValueTypeIndex(b); }

bool IsComposite(const View::Unit& unit) { return GetValueTypeIndex(unit) == View::kCompositeKind; }

bool IsSearchableArray(const View::Unit& unit) {
  return GetValueTypeIndex(unit) == View::kArrayKind && HasTrait(unit, "Searchable");
}

const View::Property* FindProperty(const View::CompositeValue& composite, const NameKey& name) {
  ConstPropertyResolver resolver;
  // Without such a property the resolver is not called and its pointer stays null.
  composite.ForEachNamed(name, resolver);
  return resolver.m_property;
}

}  // namespace Por::Util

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
    m_property = &property;
    return true;
  }
  const View::Property* m_property = nullptr;
};

// The string of a unit, or null for any other kind.
const Common::UString* FindString(const View::Unit& unit, int& kind) {
  const Common::UString* found = nullptr;
  WithValue(unit, [&](int k, const void* value) {
    kind = k;
    if (k == View::kStringKind) found = &static_cast<const View::StringValue*>(value)->GetValue();
  });
  return found;
}

}  // namespace

const Common::UString& GetStringValue(const View::Unit& unit) {
  int kind = View::kNoValueKind;
  const Common::UString* text = FindString(unit, kind);
  if (!text) Detail::ThrowTypeMismatch(View::kStringKind, kind);
  return *text;
}

const Common::UString* GetStringValue(const View::Unit& unit, const Common::UString* failSafe) {
  int kind = View::kNoValueKind;
  const Common::UString* text = FindString(unit, kind);
  return text ? text : failSafe;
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
  composite.ForEachNamed(name, resolver);
  return resolver.m_property;
}

}  // namespace Por::Util

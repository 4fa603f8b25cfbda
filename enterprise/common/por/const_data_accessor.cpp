/*
 * Looks up names in a unit tree and reports the first one that is missing. FindMapElement sends a
 * visitor into the unit: a composite is searched by property, an array element by element, and the
 * visitors share one MapSearch for the key and the outcome. ConstDataAccessor chains such lookups
 * without throwing; the error comes only from EnsureUnitIsValid or GetValidUnit.
 */
#include "enterprise/common/por/const_data_accessor.h"

#include <cstring>
#include <sstream>

#include "core/common/number_text.h"
#include "core/common/resource/message_table.h"
#include "core/common/text_conversion.h"
#include "enterprise/common/por/module_error.h"
#include "enterprise/common/por/types_mismatch.h"
#include "enterprise/common/por/unit_printing.h"
#include "enterprise/common/por/unit_queries.h"

namespace Por::Util {
namespace {

constexpr char kSource[] = "enterprise/common/por/const_data_accessor";

// Lives on the stack of FindMapElement and holds the key by reference, so no visitor may outlive
// that call.
struct MapSearch {
  const NameKey& key;
  bool matched = false;
  const View::Unit* result = nullptr;
};

// Keeps the unit of the first "second" property.
class ResultObserver : public ItemProcessor<const View::Property> {
 public:
  explicit ResultObserver(MapSearch& search) : m_search(search) {}
  bool Process(const View::Property& property) override {
    m_search.result = &property.GetUnit();
    return true;
  }

 private:
  MapSearch& m_search;
};

// Over one element's "first" properties: a string equal to the key (any
// other kind reads as the empty string) sets matched.
class KeyValueAccessor : public ItemProcessor<const View::Property>, public View::NullVisitor {
 public:
  explicit KeyValueAccessor(MapSearch& search) : m_search(search) {}
  bool Process(const View::Property& property) override {
    static const Common::UString kEmpty;
    std::string key;
    const Common::UString* text = GetStringValue(property.GetUnit(), &kEmpty);
    Utf16ToUtf8(key, text->c_str(), text->size());
    // Each "first" overwrites matched, and returning true on a hit ends the walk before a later
    // one can reset it.
    m_search.matched = std::strcmp(key.c_str(), m_search.key.GetName()) == 0;
    return m_search.matched;
  }
  using View::NullVisitor::Visit;
  void Visit(const View::CompositeValue& element) override {
    element.ForEachNamed("first", *this);
    if (!m_search.matched) return;
    ResultObserver observer(m_search);
    element.ForEachNamed("second", observer);
  }

 private:
  MapSearch& m_search;
};

// Stops at the first element whose "first" matched, with or without "second".
class ArrayItemsProcessor : public ItemProcessor<const View::Unit> {
 public:
  explicit ArrayItemsProcessor(MapSearch& search) : m_search(search) {}
  bool Process(const View::Unit& element) override {
    // An element that is not a composite leaves matched at false, as a true value would already
    // have ended the walk.
    KeyValueAccessor accessor(m_search);
    element.Accept(accessor);
    return m_search.matched;
  }

 private:
  MapSearch& m_search;
};

class MapElementFinder : public View::NullVisitor {
 public:
  explicit MapElementFinder(MapSearch& search) : m_search(search) {}
  using View::NullVisitor::Visit;
  void Visit(const View::CompositeValue& value) override {
    if (const View::Property* property = FindProperty(value, m_search.key)) m_search.result = &property->GetUnit();
  }
  void Visit(const View::ArrayValue& value) override {
    ArrayItemsProcessor items(m_search);
    value.ForEach(items);
  }

 private:
  MapSearch& m_search;
};

}  // namespace

// For the key "b" in [{"first": "a", "second": 1}, {"first": "b", "second": 2}], the first element
// leaves matched false, the second sets it, and the unit holding 2 is returned. With duplicate
// keys the first element wins, and if it has no "second" the result is null.
const View::Unit* FindMapElement(const View::Unit* unit, const NameKey& key) {
  if (!unit) return nullptr;
  MapSearch search{key};
  MapElementFinder finder(search);
  unit->Accept(finder);
  return search.result;
}

// Once a name is missing, later calls keep the original key: if "x" does not resolve,
// GetChild("x").GetChild("b") still reports "x". A child found is a plain pointer into the tree,
// so the tree must outlive the accessor.
ConstDataAccessor ConstDataAccessor::GetChild(const NameKey& key) const {
  if (!m_unit) return ConstDataAccessor(m_owner, nullptr, m_key);
  if (const View::Unit* child = FindMapElement(m_unit, key)) return ConstDataAccessor(m_owner, child, NameKey());
  return ConstDataAccessor(nullptr, nullptr, key);
}

void ConstDataAccessor::EnsureUnitIsValid() const {
  if (m_unit) return;
  Detail::LogStack("Por::Util::ConstDataAccessor::EnsureUnitIsValid");
  const unsigned short* pattern = GetMessageText(MSG_POR_ELEMENT_NOT_FOUND);
  const Common::UString format = pattern ? pattern : Common::UString();
  const Common::UString name = ToUtf16(m_key.GetName());
  // An accessor built from an owner and a key has no unit; its message also receives a dump of the
  // owner as second argument.
  if (m_owner) {
    std::ostringstream dump;
    dump << "Unit: ";
    DumpUnit(*m_owner, "", dump, true);
    const Common::UString text = SubstituteArgs16(format, {name, ToUtf16(dump.str().c_str())});
    throw ModuleError(
        Common::Error(kElementNotFoundCode, text.c_str(), PorLocation(kSource, "EnsureUnitIsValid", 101)));
  }
  const Common::UString text = SubstituteArgs16(format, {name});
  throw ModuleError(Common::Error(kElementNotFoundCode, text.c_str(), PorLocation(kSource, "EnsureUnitIsValid", 103)));
}

// The reference points into the tree and does not extend its life.
const View::Unit& ConstDataAccessor::GetValidUnit() const {
  EnsureUnitIsValid();
  return *m_unit;
}

}  // namespace Por::Util

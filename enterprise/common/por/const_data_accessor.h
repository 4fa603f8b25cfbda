#pragma once
// Follows names down a unit tree. A composite is read by property name, an
// array of {"first": key, "second": value} composites as a map. The first
// name that does not resolve travels down with the accessor and is what
// EnsureUnitIsValid reports.
#include <memory>

#include "enterprise/common/por/name_key.h"
#include "enterprise/common/por/view.h"

namespace Por::Util {

// The unit that `key` names in a composite or a key/value array; null
// otherwise.
const View::Unit* FindMapElement(const View::Unit* unit, const NameKey& key);

class ConstDataAccessor {
 public:
  explicit ConstDataAccessor(const View::Unit* unit) : m_unit(unit) {}
  ConstDataAccessor(std::shared_ptr<const View::Unit> owner, const NameKey& key)
      : m_owner(std::move(owner)), m_key(key) {}

  ConstDataAccessor GetChild(const NameKey& key) const;
  // Throws ModuleError 0xFA0020 naming the first missing name.
  void EnsureUnitIsValid() const;
  const View::Unit& GetValidUnit() const;

  const View::Unit* GetUnit() const { return m_unit; }
  const NameKey& GetKey() const { return m_key; }

 private:
  ConstDataAccessor(std::shared_ptr<const View::Unit> owner, const View::Unit* unit, const NameKey& key)
      : m_owner(std::move(owner)), m_unit(unit), m_key(key) {}

  std::shared_ptr<const View::Unit> m_owner;
  const View::Unit* m_unit = nullptr;
  NameKey m_key;
};

}  // namespace Por::Util

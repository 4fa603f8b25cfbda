/*
 * Builds the feature sets in document order and finds them by id; when one set throws, those
 * before it stay loaded.
 */
#include "products/pondrel/install/msi/linux_install/package_set_manager.h"

#include "core/common/assert.h"
#include "core/xml/xml_tag.h"

void PackageSetManager::Load(const xml_tag& root) {
  for (const auto& child : root.Children) {
    if (child == nullptr) {
      AssertFailed("*i != 0", "products/pondrel/install/msi/linux_install/package_set_manager", __LINE__);
      continue;
    }
    if (child->Name == "feature_def") m_sets.push_back(std::make_unique<PackageSet>(*child, m_master));
  }
}

// The first of duplicate ids wins; the pointer survives later loads because each set is its own
// heap object.
PackageSet* PackageSetManager::FindSet(const std::string& id) const {
  for (const auto& set : m_sets) {
    if (set->id == id) return set.get();
  }
  return nullptr;
}

void PackageSetManager::GetOptionalSetIds(std::vector<std::string>& ids) const {
  ids.clear();
  for (const auto& set : m_sets) {
    if (!set->base) ids.push_back(set->id);
  }
}

#pragma once
// Every feature set of "install.xml", in document order, over the master list.
#include <memory>
#include <string>
#include <vector>

#include "products/pondrel/install/msi/linux_install/package_set.h"

class PackageSetManager {
 public:
  // The master list must outlive the manager.
  explicit PackageSetManager(PackageManager& master) : m_master(master) {}
  PackageSetManager(const PackageSetManager&) = delete;
  PackageSetManager& operator=(const PackageSetManager&) = delete;

  // A set for every "feature_def" child of the root; other children (the
  // header tags) are skipped. Errors of a set are thrown.
  void Load(const xml_tag& root);
  // The first set whose id equals `id` byte for byte, or null.
  PackageSet* FindSet(const std::string& id) const;
  // Replaces `ids` by the ids of the sets that are not base features.
  void GetOptionalSetIds(std::vector<std::string>& ids) const;
  const std::vector<std::unique_ptr<PackageSet>>& Sets() const { return m_sets; }

 private:
  PackageManager& m_master;
  std::vector<std::unique_ptr<PackageSet>> m_sets;
};

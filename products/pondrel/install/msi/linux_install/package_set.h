#pragma once
// A feature of "install.xml" ("feature_def"): its packages (those its list
// elements name, then the feature's own package, named like the feature),
// its registry values, display name, description, preselection level and
// base flag. The packages belong to the master list.
#include <cstdint>
#include <string>

#include "core/common/ustring.h"
#include "products/pondrel/install/msi/linux_install/package_list.h"
#include "products/pondrel/install/msi/linux_install/registry_entry.h"

class VersionState;

class PackageSet : public PackageList {
 public:
  // Throws InternalError "package-set id not specified" without a name,
  // FatalError "Cannot find package %s." when no package has the feature's
  // name, and the errors of the list and registry elements.
  PackageSet(const xml_tag& element, PackageManager& master);

  // A new entry for every "reg-value" child, in order.
  void AddRegistryEntries(const xml_tag& element);
  // Whether the feature may be installed here.
  bool IsAvailable(const VersionState& state) const;

  std::string id;
  Common::UString displayName;
  Common::UString description;
  std::uint32_t level = 100;
  RegistryEntries registryEntries;
  bool base = false;
};

// Whether the feature may be installed on this machine in this run.
bool IsFeatureAvailable(const std::string& id, const VersionState& state);

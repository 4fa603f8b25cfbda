#pragma once
// A feature of "install.xml" ("feature_def"): its packages (those its list
// elements name, then the feature's own package, named like the feature),
// its registry values, display name, description, preselection level and
// base flag. The packages belong to the master list.
#include <cstdint>
#include <string>
#include <vector>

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
  // The id of the feature this one cannot work without ("requires"), or
  // empty.
  std::string requiredFeature;
  RegistryEntries registryEntries;
  bool base = false;
};

// Whether the feature may be installed on this machine in this run.
bool IsFeatureAvailable(const std::string& id, const VersionState& state);

class PackageSetManager;

// A chosen feature whose required feature is an optional one of `sets`
// that is not chosen (a base feature comes with the dependencies); null
// when every requirement is met. `required` gets the missing feature.
const PackageSet* FindUnmetRequirement(const std::vector<const PackageSet*>& chosen, const PackageSetManager& sets,
                                       const PackageSet*& required);

// The console text saying that `feature` cannot be installed without
// `required`, each named by the given text.
std::string UnmetRequirementText(const std::string& feature, const std::string& required);

/*
 * Builds a feature from its XML element and decides whether it may be installed and whether its
 * requirement is met. The base class collects the listed packages first, then the constructor
 * looks up the feature's own package in the master list, which must already hold it. An error
 * thrown on the way leaves no set behind.
 */
#include "products/pondrel/install/msi/linux_install/package_set.h"

#include <unistd.h>

#include <algorithm>

#include "core/common/number_text.h"
#include "core/common/resource/message_table.h"
#include "core/xml/xml_tag.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/package_set_manager.h"
#include "products/pondrel/install/msi/linux_install/version_state.h"
#include "products/pondrel/install/msi/linux_install/virtualization.h"

PackageSet::PackageSet(const xml_tag& element, PackageManager& master) : PackageList(element, master, false) {
  id = element.getStringA("name", "");
  if (id.empty()) {
    InternalError error(__FILE__, __LINE__);
    error.Format("package-set id not specified");
    throw error;
  }
  displayName = element.getString("display", Common::UString());
  PackageImpl* package = master.FindByName(id);
  if (package == nullptr) {
    FatalError error;
    error.FormatMessage(MSG_PKG_CANNOT_FIND_PACKAGE, id.c_str());
    throw error;
  }
  // Needs the lookup above: the package's summary stands in for a missing display text.
  if (displayName.empty()) package->GetSummary(displayName);
  level = element.getUInt("level", 100);
  base = element.getUInt("basefeature", 0) != 0;
  requiredFeature = element.getStringA("requires", "");
  package->GetDescription(description);
  // No duplicate check, so a package that the children also name appears twice.
  packages.push_back(package);
  AddRegistryEntries(element);
}

void PackageSet::AddRegistryEntries(const xml_tag& element) {
  for (const auto& child : element.Children) {
    if (child->Name == "reg-value") AddRegistryEntryFromXml(registryEntries, *child);
  }
}

bool PackageSet::IsAvailable(const VersionState& state) const { return IsFeatureAvailable(id, state); }

bool IsFeatureAvailable(const std::string& id, const VersionState& state) {
  // Checked first, so a refusal by the version state overrides the machine checks below.
  if (!state.IsComponentAllowed(id)) return false;
  if (id == "ZivezIdeROD") return IsVirtuozzo() && !IsParallelsSdkOutdated();
  // On a version change the file is not looked at and the feature counts as available.
  if (id == "VudireZavezOrerivo" && !state.IsVersionChange()) return access("/etc/oratab", F_OK) == 0;
  return true;
}

// Returns the first unmet one in the order of `chosen`. Sets are compared by pointer, so `chosen`
// must hold objects from `sets`. If A requires optional B and only A is chosen, A is returned and
// `required` is B; a required id that `sets` lacks counts as met.
const PackageSet* FindUnmetRequirement(const std::vector<const PackageSet*>& chosen, const PackageSetManager& sets,
                                       const PackageSet*& required) {
  for (const PackageSet* set : chosen) {
    if (set->requiredFeature.empty()) continue;
    const PackageSet* needed = sets.FindSet(set->requiredFeature);
    if (needed == nullptr || needed->base) continue;
    if (std::find(chosen.begin(), chosen.end(), needed) != chosen.end()) continue;
    required = needed;
    return set;
  }
  required = nullptr;
  return nullptr;
}

std::string UnmetRequirementText(const std::string& feature, const std::string& required) {
  return SubstituteArgs(ConsoleText(GetMessageText(MSG_FLOW_COMPONENT_REQUIRES), 0),
                        std::vector<std::string>{feature, required});
}

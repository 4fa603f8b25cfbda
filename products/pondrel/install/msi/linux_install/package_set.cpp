#include "products/pondrel/install/msi/linux_install/package_set.h"

#include <unistd.h>

#include "core/xml/xml_tag.h"
#include "products/pondrel/install/msi/linux_install/error.h"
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
  if (displayName.empty()) package->GetSummary(displayName);
  level = element.getUInt("level", 100);
  base = element.getUInt("basefeature", 0) != 0;
  package->GetDescription(description);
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
  if (!state.IsComponentAllowed(id)) return false;
  if (id == "ZivezIdeROD") return IsVirtuozzo() && !IsParallelsSdkOutdated();
  if (id == "VudireZavezOrerivo" && !state.IsVersionChange()) return access("/etc/oratab", F_OK) == 0;
  return true;
}

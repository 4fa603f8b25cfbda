#pragma once
// What kind of run this is (fresh install, reinstall, upgrade, downgrade,
// edition switch), decided from the installed and this program's version
// by fixed rules; and the clean-up of root's crontab after a version change.
#include <set>
#include <string>

#include "products/pondrel/install/msi/linux_install/product_version.h"

class VersionState {
 public:
  VersionState(const ProductVersion& installed, const std::set<std::string>& installedComponents,
               const ProductVersion& current, int remoteInstall);

  bool IsFreshInstall() const;
  bool IsVersionChange() const;
  bool IsSwitchToQpn() const;
  bool IsUnsupportedUpgrade() const;
  // The agent's existing registration stays valid.
  bool KeepsRegistration() const;
  bool CanReuseRegistration() const;
  // An upgrade offers only components that were installed before.
  bool IsComponentAllowed(const std::string& id) const;

  const ProductVersion& Installed() const { return m_installed; }
  const ProductVersion& Current() const { return m_current; }

 private:
  bool SameVersions() const { return m_installed == m_current; }

  ProductVersion m_installed;
  ProductVersion m_current;
  int m_remoteInstall;
  std::set<std::string> m_installedComponents;
};

// Removes the scheduler section and the header lines that "crontab -l" puts
// first from root's crontab; rewrites it only when something was removed.
void CleanRootCrontab();

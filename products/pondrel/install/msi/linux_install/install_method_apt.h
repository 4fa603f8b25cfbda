#pragma once
// Distribution packages installed by name with APT on Debian-based systems:
// the once-per-run question, "make sure it is there", the install of "rpm"
// itself and the run of apt-get with its progress.
#include <string>

#include "products/pondrel/install/msi/linux_install/install_method_yum.h"

// Asks once per run whether required packages may be installed with APT;
// unattended runs accept, printing the notice once.
bool AskInstallWithApt(const char* packageName);
bool IsAptInstallAccepted();

// dpkg reports the package as installed ("Status: install ok installed";
// a removed package whose configuration stays exits 0 as well).
bool IsInstalledByDpkg(const char* name);

// Whether the package is present afterwards.
bool EnsurePackageWithApt(const char* name);

// Makes sure "rpm" is installed; AptError when it cannot be.
void EnsureRpmWithApt();

// Tells that a package could not be installed with APT; true when the user
// chose "Exit" (unattended runs print the text and go on).
bool ShowAptInstallFailure(const char* name);

// Installs one package by name with apt-get; a declined question only logs.
// A run that cannot start, is killed or exits non-zero throws AptError, or
// ExitError(1) when the user chose "Exit".
void InstallPackageWithApt(const std::string& installName, const PackageProgress& progress);

// The install method of required distribution packages on APT systems.
class InstallMethodAPT : public InstallMethod {
 public:
  // InternalError for a package file (those belong to the RPM method).
  void Install(PackageImpl* package, rpmProgress* progress, const bool* noDeps) override;
  void Remove(PackageImpl*) override {}
  // InternalError for an empty name.
  bool IsInstalled(const std::string& name) override {
    return IsInstalledByDpkg(name.empty() ? nullptr : name.c_str());
  }
  void Prepare() override {}
};

#pragma once
// Distribution packages that the agent needs (kernel headers and the like)
// installed by name with YUM: the once-per-run question, the stand-alone
// "make sure it is there" operation and the run of yum with its progress.
#include <cstdint>
#include <functional>
#include <string>

#include "products/pondrel/install/msi/linux_install/install_method.h"

// Where a package install reports how far it got: done of total.
using PackageProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Asks once per run whether required packages may be installed with YUM
// (with a name: about that package); later calls return the answer kept.
// Unattended runs accept, printing the notice once.
bool AskInstallWithYum(const char* packageName);
// The question was asked and accepted.
bool IsYumInstallAccepted();

// Whether the package is present afterwards: already installed, or installed
// now with "yum -y install" once the user agreed.
bool EnsurePackageWithYum(const char* name);

// "rpm -q" knows the package.
bool IsInstalledByRpmQuery(const char* name);

// Installs one package by name with YUM: skipped when installed; throws
// YumError when declined or failed (ExitError(1) when the user chose "Exit").
void InstallPackageWithYum(const std::string& installName, const PackageProgress& progress);

// Runs a yum command line, its output read line by line for a pseudo
// progress of 100000 and for the "Trying other mirror" question. The child
// runs in a process group of its own, which a cancel kills. 0 for success.
int RunYum(const std::string& command, const PackageProgress& progress);

// The install method of required distribution packages on YUM systems.
class InstallMethodYUM : public InstallMethod {
 public:
  // InternalError for a package file (those belong to the RPM method).
  void Install(PackageImpl* package, rpmProgress* progress, const bool* noDeps) override;
  void Remove(PackageImpl*) override {}
  bool IsInstalled(const std::string& name) override { return IsInstalledByRpmQuery(name.c_str()); }
  void Prepare() override {}
};

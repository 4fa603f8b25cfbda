#pragma once
// The RPM install method: the bundle's RPM files installed and removed with
// the rpm command, into the system's database or, where that database does
// not know the system's own packages (Debian-based systems), into a private
// one below the product's data directory. The mode is decided by the first
// method of the run and kept.
#include <cstdio>
#include <string>

#include "products/pondrel/install/msi/linux_install/install_method.h"

// The product's data directory (its ".rpmdb" is the private database) and
// the product directory, whose owner tells whether a database knows the product.
inline constexpr const char kProductDataDirectory[] = "/var/lib/Zorvani";
inline constexpr const char kProductDirectory[] = "/usr/lib/Zorvani";

class InstallMethodRPM : public InstallMethod {
 public:
  // The first construction of the run probes rpm; every one prepares.
  InstallMethodRPM();

  // Throws InternalError for a package that is no RPM file, TransactionError
  // (with what rpm wrote to standard error) when rpm fails.
  void Install(PackageImpl* package, rpmProgress* progress, const bool* noDeps) override;
  void Remove(PackageImpl* package) override;
  bool IsInstalled(const std::string& name) override;
  // "rpm -q" of its full name in the run's database.
  bool HoldsPackage(PackageImpl* package) override;
  // In custom mode: makes sure the private database exists, copying one
  // found in an account's home directory.
  void Prepare() override;

  // Runs `command` (its standard error joined to its output), feeding rpm's
  // "%%" percentages to `progress` (may be null) and every other line to
  // `capture`, reading to the end. The command's exit code (0 for success);
  // -1 when it cannot be started.
  static int RunRpm(FILE* capture, const std::string& command, rpmProgress* progress);
  static bool IsCapabilityInstalled(const std::string& name);
  // The custom mode's answer: the private database does not know the
  // system's packages, so the common ones are taken as present.
  static bool IsSystemCapability(const std::string& name);
};

// The directory, a '/' unless it ends in one, and ".rpmdb".
std::string RpmDatabasePath(const std::string& directory);
// RpmDatabasePath(directory) is a directory and its database owns the
// product directory.
bool HasProductRpmDatabase(const std::string& directory);

// The run keeps its packages in the product's private database: every
// package there is the product's, which no package of the system's database
// is on a guess.
bool UsesPrivateRpmDatabase();
// In custom mode, the private database when it cannot be read: missing,
// without the file that holds its packages (a query would make a new,
// empty one) or refused by rpm.
// Empty when it can be read, and in system mode.
std::string UnreadablePrivateRpmDatabase();

// Runs "rpm -q <arguments>" (arguments already quoted) against the run's
// database and puts its standard output into `output`; the exit status.
// Without the private database, or the file in it that holds its packages,
// in custom mode rpm is not run (a query would create it): status 1, no
// output.
int QueryRpmDatabase(const std::string& arguments, std::string& output);

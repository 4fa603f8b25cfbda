#pragma once
// The installer's back end to the system's package manager: the install
// transaction drives it package by package. Methods hold no data of their
// own; they are shared (std::shared_ptr) by the installer and the
// transaction.
#include <string>

class PackageImpl;
class rpmProgress;

class InstallMethod {
 public:
  // Installs one package, reporting its progress to `progress` (may be
  // null). `noDeps` (may be null) points at the transaction's flag for
  // skipping the dependency check. Failures are thrown (TransactionError
  // when the package manager fails).
  virtual void Install(PackageImpl* package, rpmProgress* progress, const bool* noDeps) = 0;
  virtual void Remove(PackageImpl* package) = 0;
  // Whether a package or capability of that name is present.
  virtual bool IsInstalled(const std::string& name) = 0;
  // Whether the package database holds this very package; a method that
  // cannot tell answers true, and the removal then decides.
  virtual bool HoldsPackage(PackageImpl* package) {
    (void)package;
    return true;
  }
  virtual ~InstallMethod() = default;
  // Makes the method ready for a run (the RPM method's private database).
  virtual void Prepare() = 0;
};

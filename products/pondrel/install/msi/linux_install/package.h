#pragma once
// The package model: every package the installer deals with (an RPM file of
// the bundle, an entry of an earlier uninstall record, a package known only
// to YUM or APT) behind one interface, its requirements, and the dotted
// version comparison of the package lists.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common/ustring.h"

class xml_tag;
class PackageImpl;

// The visited mark of the install transaction's ordering walk.
class Processable {
 public:
  unsigned char processed = 0;
};

// The attribute keys; the upper-case words are also the RPM query tags.
enum class PackageAttribute : int {
  NAME = 0,
  SUMMARY = 1,
  DESCRIPTION = 2,
  VERSION = 3,
  RELEASE = 4,
  VENDOR = 5,
};
inline constexpr int kPackageAttributeCount = 6;

// A requirement of a package.
class PackageDependency {
 public:
  PackageDependency() = default;
  PackageDependency(const PackageDependency&) = delete;
  PackageDependency& operator=(const PackageDependency&) = delete;
  virtual ~PackageDependency() = default;

  virtual bool Matches(PackageImpl* package) = 0;
  // A new requirement, owned by the caller.
  virtual PackageDependency* Clone() = 0;
  // A new "dependency" element, owned by the caller.
  virtual std::unique_ptr<xml_tag> ToXml() = 0;
  virtual void GetName(Common::UString& name) = 0;
};

// A requirement on a package name. The constructor adapts three names to
// the running system: "trelmod_modules" becomes "trelmod26_modules" on a
// 2.6 or later kernel, "zorvani-glibc" becomes "zorvani-glibc-compat" on a
// glibc older than 2.3.2 (or one whose version is unknown), "dkms" becomes
// "dkms20" under a bash of major version 1 or 2. A clone keeps the adapted
// name without asking the system again.
class NameDependency : public PackageDependency {
 public:
  explicit NameDependency(const Common::UString& name);

  // Exactly the stored name, case included.
  bool Matches(PackageImpl* package) override;
  PackageDependency* Clone() override;
  std::unique_ptr<xml_tag> ToXml() override;
  void GetName(Common::UString& name) override;

 private:
  // The name as it stands: a clone's name has been adapted already, and the
  // system it was adapted to does not change during a run.
  struct Adapted {};
  NameDependency(const Common::UString& name, Adapted) : name_(name) {}

  Common::UString name_;
};

// Destroys every requirement (null entries skipped) and frees the storage.
void DeleteDependencyList(std::vector<PackageDependency*>& dependencies);

// The "name" attribute of a "dependency" element as a new requirement, or
// null when the name is missing or empty.
PackageDependency* CreatePackageDependencyFromXml(const xml_tag& element);

class Package : public Processable {
 public:
  Package() = default;
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;
  virtual ~Package() = default;

  virtual void GetName(Common::UString& text) = 0;
  virtual void GetSummary(Common::UString& text) = 0;
  virtual void GetDescription(Common::UString& text) = 0;
  virtual void GetVersion(Common::UString& text) = 0;
  virtual void GetRelease(Common::UString& text) = 0;
  virtual void GetVendor(Common::UString& text) = 0;
  // Appends new requirements, owned by the caller (DeleteDependencyList).
  virtual void GetRequirements(std::vector<PackageDependency*>& requirements) = 0;
  // Installed size in bytes.
  virtual uint64_t GetSize() = 0;
  virtual void GetConflicts(std::vector<std::string>& names) = 0;
  virtual void GetObsoletes(std::vector<std::string>& names) = 0;
  // What is handed to the package manager, owned by the package; may be null.
  virtual const char* GetInstallName() = 0;
  // NAME, then "-" VERSION and "-" RELEASE where they are not empty.
  virtual void GetFullName(Common::UString& text) = 0;
  // A new "package" element with name, version, release and requirements.
  virtual std::unique_ptr<xml_tag> ToXml() = 0;
  // An RPM file that the RPM method can install.
  virtual bool IsPackageFile() = 0;
  // An attribute the source does not know reads as the empty text.
  virtual void GetAttribute(PackageAttribute key, Common::UString& text) = 0;
};

// The common code of every package kind.
class PackageImpl : public Package {
 public:
  void GetName(Common::UString& text) override { GetAttribute(PackageAttribute::NAME, text); }
  void GetSummary(Common::UString& text) override { GetAttribute(PackageAttribute::SUMMARY, text); }
  void GetDescription(Common::UString& text) override { GetAttribute(PackageAttribute::DESCRIPTION, text); }
  void GetVersion(Common::UString& text) override { GetAttribute(PackageAttribute::VERSION, text); }
  void GetRelease(Common::UString& text) override { GetAttribute(PackageAttribute::RELEASE, text); }
  void GetVendor(Common::UString& text) override { GetAttribute(PackageAttribute::VENDOR, text); }
  void GetConflicts(std::vector<std::string>&) override {}
  void GetObsoletes(std::vector<std::string>&) override {}
  const char* GetInstallName() override { return nullptr; }
  void GetFullName(Common::UString& text) override;
  std::unique_ptr<xml_tag> ToXml() override;
  bool IsPackageFile() override { return false; }
};

// A package read from a "package" element: name, version, release and its
// "dependency" children. Size 0, every other attribute empty.
std::unique_ptr<PackageImpl> CreatePackageDescr(const xml_tag& element);

// The codes of the list conditions "l", "le", "eq", "be" and "b".
enum VersionCondition : int {
  kVersionLower = 1,
  kVersionLowerOrEqual = 2,
  kVersionEqual = 3,
  kVersionBiggerOrEqual = 4,
  kVersionBigger = 5,
};

// One integer (atoi) per '.'-separated part; empty parts are skipped.
// "3.10.0-1160.el7.x86_64" gives 3, 10, 0, 0, 0.
void ParseVersionParts(const std::string& text, std::vector<int32_t>& parts);

// `left` against `right` for a VersionCondition; the shorter list is padded
// with -1, so 2.6 is lower than 2.6.0. Any other code gives false.
bool CompareVersionStrings(int condition, const std::string& left, const std::string& right);

// The C library is older than `version`; true when its version cannot be
// determined. Asks the system every time.
bool IsGlibcOlderThan(const char* version);

// Each byte as one UTF-16 unit, and back (low byte of each unit).
Common::UString WidenBytes(const std::string& text);
std::string NarrowUnits(const Common::UString& text);

#pragma once
// Distribution packages described by the distribution's package manager:
// YUM's "info" answer and "apt-cache show". The parsers take the tools'
// output as it comes and never fail: what they cannot read stays empty.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "products/pondrel/install/msi/linux_install/package.h"

// The attribute keys of a package (also the rpm query tags).
enum YumAptAttribute : int {
  kAttrName = 0,
  kAttrSummary = 1,
  kAttrDescription = 2,
  kAttrVersion = 3,
  kAttrRelease = 4,
  kAttrVendor = 5,
};

// Each line of a command's standard output, cut before its line end;
// empty when the command cannot be started. Every piece read is logged.
std::vector<std::string> ReadCommandOutputLines(const std::string& command);

// What one info section of YUM told so far: the name in use, the size in
// bytes and the 8-bit attribute texts (a later section's texts are
// appended after a blank).
struct YumInfo {
  std::string name;
  std::uint64_t size = 0;
  std::map<int, std::string> attributes;
};

// Reads the first "Installed Packages" or "Available Packages" section of
// yum's info lines into `info`; false without such a section.
bool ParseYumInfoSection(const std::vector<std::string>& lines, YumInfo& info);

// A size field's value ("1.5 M", "12 k"): M and K (upper case only) are
// mebi- and kibibytes, anything else bytes; fractions are dropped and what
// is no number gives 0.
std::uint64_t ParseYumSize(const std::string& line, const std::string& value);

// The value of one "Field: value" of an apt-cache record, continuation
// lines included; empty (and logged) when the field is not there.
std::string ParseAptCacheAttribute(const std::string& output, const std::string& attribute);

// The YUM side of a package known by name: asks "yum info" (first from the
// cache, then with repository access) when a question finds nothing kept.
class YumPackageQuery {
 public:
  explicit YumPackageQuery(std::string givenName) : given_(std::move(givenName)) {}

  // One info query; true when a section was read.
  bool Load(bool useCache);
  // The attribute's 8-bit text; a missing one is remembered as empty.
  std::string Attribute(int key);
  std::uint64_t Size();
  // The given name, after the first question has run the query.
  const std::string& InstallName();

 private:
  void LoadCachedThenRemote();

  std::string given_;
  YumInfo info_;
  bool started_ = false;
};

// The APT side: "apt-cache show" once, at creation.
struct AptPackageInfo {
  std::string name;
  std::uint64_t size = 0;
  std::string attributes[6];
};
AptPackageInfo LoadAptPackageInfo(const std::string& name);

// A distribution package known to YUM by name; nothing runs until the first
// question.
class PackageYUM : public PackageImpl {
 public:
  explicit PackageYUM(std::string name) : query_(std::move(name)) {}

  void GetAttribute(PackageAttribute key, Common::UString& text) override;
  // None: YUM's own dependencies are its business.
  void GetRequirements(std::vector<PackageDependency*>&) override {}
  uint64_t GetSize() override { return query_.Size(); }
  void GetConflicts(std::vector<std::string>& names) override { names.clear(); }
  void GetObsoletes(std::vector<std::string>& names) override { names.clear(); }
  const char* GetInstallName() override { return query_.InstallName().c_str(); }

 private:
  YumPackageQuery query_;
};

// A distribution package known to APT by name, asked once at creation.
class PackageAPT : public PackageImpl {
 public:
  explicit PackageAPT(const std::string& name) : info_(LoadAptPackageInfo(name)) {}

  void GetAttribute(PackageAttribute key, Common::UString& text) override;
  void GetRequirements(std::vector<PackageDependency*>&) override {}
  uint64_t GetSize() override { return info_.size; }
  void GetConflicts(std::vector<std::string>& names) override { names.clear(); }
  void GetObsoletes(std::vector<std::string>& names) override { names.clear(); }
  const char* GetInstallName() override { return info_.name.c_str(); }

 private:
  AptPackageInfo info_;
};

std::unique_ptr<PackageImpl> CreatePackageYUM(const std::string& name);
std::unique_ptr<PackageImpl> CreatePackageAPT(const std::string& name);

#pragma once
// The agent's own packages: ".rpm" entries of the package archive, extracted
// into the master list's directory and queried with "rpm -qp". The package
// owns its file, which never changes, so every answer is asked of rpm once.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common/ustring.h"
#include "products/pondrel/install/msi/linux_install/package.h"

class PackageRPM final : public PackageImpl {
 public:
  // Over an RPM file at `path`; with `ownsFile` the file is removed when the
  // package goes.
  PackageRPM(std::string path, bool ownsFile);
  ~PackageRPM() override;

  void GetRequirements(std::vector<PackageDependency*>& requirements) override;
  uint64_t GetSize() override;
  void GetConflicts(std::vector<std::string>& names) override;
  void GetObsoletes(std::vector<std::string>& names) override;
  // The file's path.
  const char* GetInstallName() override { return path_.c_str(); }
  bool IsPackageFile() override { return true; }
  // rpm's text decoded as UTF-8, each no-break space made a plain blank;
  // a failing or empty query gives the empty text.
  void GetAttribute(PackageAttribute key, Common::UString& text) override;

  // "rpm -qp '<file>' --queryformat '%{TAG}'" and its list form
  // "... '[%{TAG};]'".
  std::string QueryCommand(const char* tag) const;
  std::string ListQueryCommand(const char* tag) const;

 private:
  // The output of the command, run once.
  const std::string& Ask(const std::string& command);
  const std::vector<std::string>& AskList(const char* tag);

  std::string path_;
  bool ownsFile_;
  std::map<std::string, std::string> answers_;
  std::map<std::string, std::vector<std::string>> lists_;
  Common::UString attributes_[kPackageAttributeCount];
  bool known_[kPackageAttributeCount] = {};
  bool requirementsKnown_ = false;
  std::vector<std::unique_ptr<PackageDependency>> requirements_;
};

// Copies the archive entry (the installer's own archive first, then the
// packages bundle) into `directory` and makes a package that owns the file.
// Extraction failures are thrown (FatalError, NoResourceError).
std::unique_ptr<PackageImpl> CreatePackageRPM(const Common::UString& entry, const std::string& directory);

// The values of rpm's list format: every piece that a ';' ends, in order;
// text after the last ';' is not a value.
void SplitSemicolonList(const std::string& output, std::vector<std::string>& values);

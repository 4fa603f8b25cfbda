#pragma once
// The agent's own packages: ".rpm" entries of the package archive, extracted
// into the master list's directory and queried with "rpm -qp". The package
// owns its file, which never changes, so rpm is asked about it once
// (package_rpm_query.h), together with the other files of its list.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common/ustring.h"
#include "products/pondrel/install/msi/linux_install/package.h"
#include "products/pondrel/install/msi/linux_install/package_rpm_query.h"

class PackageRPM final : public PackageImpl {
 public:
  // Over an RPM file at `path`; with `ownsFile` the file is removed when the
  // package goes. With `queries` rpm's answers come from those of the
  // package's list (the file is added to it); without, from a query of the
  // file alone.
  PackageRPM(std::string path, bool ownsFile, std::shared_ptr<RpmFileQueries> queries = nullptr);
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

  // What "rpm -qp '<file>' --queryformat '%{TAG}'" prints, or for a list
  // tag "... '[%{TAG};]'".
  const std::string& Output(RpmTag tag);

 private:
  const std::vector<std::string>& AskList(RpmTag tag);

  std::string path_;
  bool ownsFile_;
  std::shared_ptr<RpmFileQueries> queries_;
  const RpmFileAnswers* answers_ = nullptr;
  std::map<RpmTag, std::vector<std::string>> lists_;
  Common::UString attributes_[kPackageAttributeCount];
  bool known_[kPackageAttributeCount] = {};
  bool requirementsKnown_ = false;
  std::vector<std::unique_ptr<PackageDependency>> requirements_;
};

// Copies the archive entry (the installer's own archive first, then the
// packages bundle) into `directory` and makes a package that owns the file.
// Extraction failures are thrown (FatalError, NoResourceError).
// With `queries`, as the PackageRPM constructor says.
std::unique_ptr<PackageImpl> CreatePackageRPM(const Common::UString& entry, const std::string& directory,
                                              std::shared_ptr<RpmFileQueries> queries = nullptr);

// The values of rpm's list format: every piece that a ';' ends, in order;
// text after the last ';' is not a value.
void SplitSemicolonList(const std::string& output, std::vector<std::string>& values);

#pragma once
// Ordered lists of packages, the grammar by which "install.xml" names the
// packages of a list (`package`, and `if`/`else` on the kernel or glibc
// version), and the master list that owns every package of a run.
#include <memory>
#include <string>
#include <vector>

#include "core/common/ustring.h"
#include "products/pondrel/install/msi/linux_install/package.h"

class xml_tag;
class i_dir;
class PackageDependency;
class PackageManager;
class RpmFileQueries;

class PackageList {
 public:
  // An empty list; with `owns` it destroys its packages when it goes.
  explicit PackageList(bool ownsPackages = false) : owns(ownsPackages) {}
  // The packages that the element's children name, found in `master`.
  // Throws InternalError or FatalError.
  PackageList(const xml_tag& element, PackageManager& master, bool owns);
  PackageList(const PackageList&) = delete;
  PackageList& operator=(const PackageList&) = delete;
  virtual ~PackageList();

  // The first package whose NAME equals the name exactly, or null.
  PackageImpl* FindByUnicodeName(const Common::UString& name) const;
  // Each byte widened to one unit, then FindByUnicodeName.
  PackageImpl* FindByName(const std::string& name) const;
  // The first package that satisfies the requirement, or null.
  PackageImpl* FindProvider(PackageDependency& requirement) const;
  bool HasProvider(PackageDependency& requirement) const { return FindProvider(requirement) != nullptr; }

  // Appends the packages that the element's children name (in document
  // order; those appended before an error stay). Throws InternalError for an
  // unknown tag or a bad `if`, FatalError "Cannot find package %s.".
  void AddFromXml(PackageManager& master, const xml_tag& element);
  // One `if` element: its own children when the condition holds, else its
  // `else` children.
  void AddConditional(PackageManager& master, const xml_tag& element);

  // In order of addition; duplicates allowed.
  std::vector<PackageImpl*> packages;
  bool owns;
};

// uname's release, empty when uname fails.
std::string GetUsedKernelVersion();
// The glibc version, remembered once found; empty while none is found.
std::string GetUsedGlibcVersion();

// The master list: owns every package of the run, the RPM files of the
// package archive (extracted into its private directory) and the packages of
// an earlier uninstall record.
class PackageManager : public PackageList {
 public:
  PackageManager() : PackageList(false) {}
  // Destroys every package (an RPM file's package removes its file), then
  // the directory.
  ~PackageManager() override;

  // "RPMS.XXXXXX" below the temporary directory (mode 0700), made on the
  // first call. Throws FatalError "Failed to create temporary file ...".
  const std::string& GetTempDir();
  // A described package for every "package" child, in order.
  void AddDescribedPackages(const xml_tag& element);
  // Every plain ".rpm" entry of the archive's root directory, in archive
  // order; true when at least one was loaded. Extraction failures are thrown.
  bool LoadBundlePackages(i_dir* root);

 private:
  std::string tempDir_;
  std::shared_ptr<RpmFileQueries> rpmQueries_;
};

#pragma once
// The uninstall record "uninstall.xml" of an installed product: what its
// installs put on the machine, read by later uninstalls, upgrades and the
// other products of the brand. It is always replaced as a whole: a sibling
// temporary file, synced, then renamed over the record.
#include <memory>
#include <string>

#include "core/xml/xml_tag.h"

class PackageImpl;
class PackageList;
class PackageManager;
class InstallTransaction;

inline constexpr const char kUninstallRecordName[] = "uninstall.xml";

// "/usr/lib/" + brand + "/" + productShort + "/uninstall", with ".pdb" for
// an installer that skips services and post-install steps.
std::string UninstallDirFor(const std::string& productShort, bool pdbInstaller);

// An existing record, read whole when opened.
class UninstallRecord {
 public:
  // Null when the directory holds no readable regular file "uninstall.xml".
  static std::unique_ptr<UninstallRecord> Open(const std::string& dir);

  // False (with where reading stopped) when the record is no XML document
  // or has no root.
  bool Parse(xml_document& root, unsigned& line, unsigned& column) const;
  // Replaces the record with `root` (mode and owner kept); false, logged,
  // when it cannot be written: the old record then stays.
  [[nodiscard]] bool Rewrite(const xml_document& root) const;

  const std::string& Path() const { return path_; }

 private:
  explicit UninstallRecord(std::string path) : path_(std::move(path)) {}
  std::string path_;
  std::string bytes_;
};

// A record that does not parse is of no use to any run, and its bytes may
// still tell an operator what was installed: renamed beside itself
// ("uninstall.xml.damaged", a number added when that name is taken), logged
// and said on one console line; the run then goes on as without a record.
// False, logged, when it cannot be renamed (it then stays where it is).
[[nodiscard]] bool SetAsideDamagedRecord(const UninstallRecord& record, unsigned line, unsigned column);

// Writes a new record (mode 0644) into `dir`; false, logged, when it fails.
[[nodiscard]] bool CreateUninstallRecord(const std::string& dir, const xml_document& root);
// Replaces another file of the uninstall directory the way the record is
// replaced; false, logged and with errno set, when it fails.
[[nodiscard]] bool ReplaceUninstallDirFile(const std::string& path, const std::string& bytes);

// Throws the failure of a record write at `path`; errno tells why.
[[noreturn]] void ThrowRecordWriteError(const std::string& path);

// The document as the system writes it: BOM, declaration, CR LF, TABs.
std::string UninstallRecordBytes(const xml_document& root);
// Parses document bytes; false on a failure or without a root.
bool ParseUninstallRecordBytes(const std::string& bytes, xml_document& root, unsigned& line, unsigned& column);

// Moves out of `record` into the returned element the entries of the
// packages of `packages` and of everything they require (providers found in
// `master`); when any package entry stays in `record`, every other entry
// stays with it.
std::unique_ptr<xml_tag> SplitInstallRecord(xml_tag& record, PackageList& packages, PackageManager& master);

// Takes the entries of those packages (as SplitInstallRecord chooses them)
// out of `record` for good. Its custom files and registry values stay, also
// when no package entry is left: they are still on the machine.
void DropPackageEntries(xml_tag& record, PackageList& packages, PackageManager& master);

// Whether the package entry `entry` names `package` itself: its name,
// version and release. A record may name two versions of one package while
// an upgrade is under way.
bool IsEntryOf(const xml_tag& entry, PackageImpl& package);

// Takes the entries of `package` itself out of `record`; an entry of another
// version of it stays.
void DropPackageEntry(xml_tag& record, PackageImpl& package);

// Brings the record in `dir` up to date after an install of `transaction`:
// creates it on a first installation, else drops the obsoleted packages and
// merges the transaction's package entries into it and appends the
// transaction's custom-file entries that it lacks (each file once), so that
// it names every file this install wrote.
void UpdateUninstallRecord(const std::string& dir, InstallTransaction& transaction);

// Before the transaction's first package lands, so that the record always
// names everything that may be installed. Without a record in `dir`, or
// with one that does not parse (set aside first): writes the record the
// install will leave (the packages and custom files) and returns 1. With
// one: adds the transaction's package entries that it does not hold yet (a
// new version right after the old one) and its custom-file entries that it
// lacks, and returns 0;
// UpdateUninstallRecord later settles them. -1, with errno set, when the
// record cannot be written (the old one then stays).
[[nodiscard]] int RecordPlannedPackages(const std::string& dir, InstallTransaction& transaction);

// After an install whose record RecordPlannedPackages created: the record
// as a first installation leaves it.
void RewriteFirstUninstallRecord(const std::string& dir, InstallTransaction& transaction);

/*
 * Keeps the uninstall record, an XML file of packages and custom files, in step with what is
 * installed. Open reads the raw bytes, Parse turns them into a tree, the functions here edit that
 * tree, and Rewrite replaces the file as a whole. RecordPlannedPackages notes a transaction's
 * packages beside the versions they replace; UpdateUninstallRecord later merges the same
 * transaction and leaves one entry for each of its packages. Failed writes leave their reason in
 * errno, which ThrowRecordWriteError turns into an exception.
 */
#include "products/pondrel/install/msi/linux_install/uninstall_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "core/common/resource/message_table.h"
#include "core/file/atomic_file.h"
#include "core/file/memfile.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/install_transaction.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/package_list.h"
#include "products/pondrel/install/msi/linux_install/product_paths.h"

namespace {

std::string RecordPath(const std::string& dir) { return dir + "/" + kUninstallRecordName; }

// Replaces `path` with `bytes`; the old file's mode and owner carry over, a
// new file gets 0644. Nothing changes on failure; errno then tells why.
bool ReplaceFile(const std::string& path, const std::string& bytes) {
  const Common::Error error = WriteFileAtomically(path, bytes, AttributesOfExistingFile(path, 0644));
  if (!error) return true;
  const int reason = SystemErrorOf(error);
  LogError("Cannot write %s: %s", path.c_str(), strerror(reason));
  // Logging may change errno, so the reason is put back for callers such as ThrowRecordWriteError.
  errno = reason;
  return false;
}

// The attribute as 8-bit text, empty when absent.
std::string Attribute(const xml_tag& element, const char* name) { return element.getStringA(name, ""); }

// Unlinks and destroys one child.
void RemoveChildAt(xml_tag& parent, size_t index) {
  // The parent owns the child until removeChild unlinks it; from then on it is ours to delete.
  xml_tag* child = parent.Children[index].get();
  if (parent.removeChild(child)) delete child;
}

}  // namespace

// Call this straight after the failed write, while errno still holds its reason.
void ThrowRecordWriteError(const std::string& path) {
  const int failure = errno;
  FileError error;
  error.Format("Cannot write output file: %s: %s", path.c_str(), strerror(failure));
  throw error;
}

std::string UninstallDirFor(const std::string& productShort, bool pdbInstaller) {
  return GetBrandLibDir() + "/" + productShort + "/uninstall" + (pdbInstaller ? ".pdb" : "");
}

// Null stands for a file that is missing, unreadable, not a regular file or too large. An empty
// file still gives a record, with no bytes in it.
std::unique_ptr<UninstallRecord> UninstallRecord::Open(const std::string& dir) {
  std::string path = RecordPath(dir);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  std::unique_ptr<UninstallRecord> record(new UninstallRecord(path));
  char block[65536];
  for (;;) {
    ssize_t got = read(fd, block, sizeof block);
    // A read interrupted by a signal is repeated, not taken for a failure.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(fd);
      return nullptr;
    }
    if (got == 0) break;
    // Checked before appending, so bytes_ never grows past the limit of the memory file that
    // parsing copies it into; exactly the limit is still accepted.
    if (record->bytes_.size() + static_cast<size_t>(got) > Common::kMemoryFileLimit) {
      close(fd);
      return nullptr;
    }
    record->bytes_.append(block, static_cast<size_t>(got));
  }
  close(fd);
  return record;
}

bool UninstallRecord::Parse(xml_document& root, unsigned& line, unsigned& column) const {
  return ParseUninstallRecordBytes(bytes_, root, line, column);
}

bool UninstallRecord::Rewrite(const xml_document& root) const { return ReplaceFile(path_, UninstallRecordBytes(root)); }

bool CreateUninstallRecord(const std::string& dir, const xml_document& root) {
  return ReplaceFile(RecordPath(dir), UninstallRecordBytes(root));
}

bool ReplaceUninstallDirFile(const std::string& path, const std::string& bytes) { return ReplaceFile(path, bytes); }

bool SetAsideDamagedRecord(const UninstallRecord& record, unsigned line, unsigned column) {
  const std::string& path = record.Path();
  std::string aside = path + ".damaged";
  struct stat st;
  // Earlier damaged records are kept: the names tried are ".damaged", ".damaged.1", ".damaged.2"
  // and so on. lstat makes a dangling link count as taken, so rename does not replace it.
  for (int number = 1; lstat(aside.c_str(), &st) == 0; ++number) aside = path + ".damaged." + std::to_string(number);
  if (rename(path.c_str(), aside.c_str()) != 0) {
    LogError("Cannot set the damaged uninstall record %s aside: %s", path.c_str(), strerror(errno));
    return false;
  }
  LogError(
      "The uninstall record %s does not parse (error in line %u, column %u); it is renamed to %s and the run "
      "goes on without it.",
      path.c_str(), line, column, aside.c_str());
  char text[4096];
  // The message must take exactly two strings, the old path and then the new one; text beyond 4095
  // bytes is cut off.
  snprintf(text, sizeof text, ConsoleText(GetMessageText(MSG_RECORD_SET_ASIDE), 0), path.c_str(), aside.c_str());
  ShowWarningLine(text, ConsoleText(GetMessageText(MSG_UNINST_OK), 0));
  return true;
}

std::string UninstallRecordBytes(const xml_document& root) {
  std::unique_ptr<Common::MemoryFile> memory(CreateMemoryFile());
  WriteXmlDocument(root, *memory, XML_WRITE_INDENT | XML_WRITE_BOM);
  // The data belongs to the memory file, so it is copied into the string before that file is
  // destroyed.
  const char* data = static_cast<const char*>(memory->GetData());
  return data != nullptr ? std::string(data, memory->Size()) : std::string();
}

bool ParseUninstallRecordBytes(const std::string& bytes, xml_document& root, unsigned& line, unsigned& column) {
  std::unique_ptr<Common::MemoryFile> memory(CreateMemoryFile());
  uint64_t written = 0;
  memory->Write(bytes.data(), bytes.size(), written);
  // On this path line and column are not set, which is why callers start them at 0.
  if (written != bytes.size()) return false;
  // Writing left the position at the end; the parser has to read from the start.
  memory->Rewind();
  // Success includes a root element, so callers may dereference root without a further test.
  return ParseXmlDocument(root, *memory, line, column) && root != nullptr;
}

// Splits the record in two: the result takes the entries of `packages` and of the providers they
// need, `record` keeps the rest. It starts with everything in the result and moves back what does
// not belong there. With packages A and B and a custom file f, splitting off A (which needs
// nothing) returns A and leaves B and f; splitting off both returns A, B and f and leaves nothing.
std::unique_ptr<xml_tag> SplitInstallRecord(xml_tag& record, PackageList& packages, PackageManager& master) {
  auto result = std::make_unique<xml_tag>(record);
  while (!record.Children.empty()) RemoveChildAt(record, record.Children.size() - 1);

  // The packages and, transitively, the providers of their requirements.
  std::vector<PackageImpl*> closure = packages.packages;
  // The list grows while it is walked, so this goes by index; push_back could invalidate
  // iterators.
  for (size_t i = 0; i < closure.size(); ++i) {
    std::vector<PackageDependency*> requirements;
    closure[i]->GetRequirements(requirements);
    for (PackageDependency* requirement : requirements) {
      bool inClosure = false;
      // A requirement already met inside the closure adds nothing, so two packages that need each
      // other do not keep adding one another.
      for (PackageImpl* package : closure) inClosure = inClosure || requirement->Matches(package);
      if (inClosure) continue;
      if (PackageImpl* provider = master.FindProvider(*requirement)) closure.push_back(provider);
    }
    // The dependencies handed out by GetRequirements are the caller's to free.
    DeleteDependencyList(requirements);
  }
  std::set<std::string> names;
  for (PackageImpl* package : closure) {
    Common::UString name;
    package->GetName(name);
    // From here only names count: entries of any version of these packages go with them.
    names.insert(NarrowUnits(name));
  }

  // After a move, `index` already denotes the next child, so the loops below advance only when
  // they keep an entry.
  auto moveToRecord = [&](size_t index) {
    record.insertChild(record.Text.size(), std::make_unique<xml_tag>(*result->Children[index]));
    RemoveChildAt(*result, index);
  };
  bool moved = false;
  for (size_t i = 0; i < result->Children.size();) {
    const xml_tag& child = *result->Children[i];
    if (child.Name == "package" && names.count(Attribute(child, "name")) == 0) {
      moveToRecord(i);
      moved = true;
    } else {
      ++i;
    }
  }
  // Other entries stay with the record as long as a package does; when no package is left in it,
  // they go with the result.
  if (moved) {
    for (size_t i = 0; i < result->Children.size();) {
      if (result->Children[i]->Name != "package")
        moveToRecord(i);
      else
        ++i;
    }
  }
  return result;
}

// Unlike a plain split, this keeps the entries that are not packages even when the last package
// goes: from A and custom file f, dropping A leaves f. If a package remained, the split has
// already returned them to the record and the loop finds none to add.
void DropPackageEntries(xml_tag& record, PackageList& packages, PackageManager& master) {
  std::unique_ptr<xml_tag> dropped = SplitInstallRecord(record, packages, master);
  for (const auto& child : dropped->Children) {
    if (child->Name != "package") record.insertChild(record.Text.size(), std::make_unique<xml_tag>(*child));
  }
}

bool IsEntryOf(const xml_tag& entry, PackageImpl& package) {
  if (entry.Name != "package") return false;
  const Common::UString none;
  Common::UString name, version, release;
  package.GetName(name);
  package.GetVersion(version);
  package.GetRelease(release);
  // All three must agree, so another version of the same package does not match; a missing
  // attribute compares as empty.
  return entry.getString("name", none) == name && entry.getString("version", none) == version &&
         entry.getString("release", none) == release;
}

void DropPackageEntry(xml_tag& record, PackageImpl& package) {
  // Going backwards keeps the indexes still to be visited valid after a removal. Every matching
  // entry goes, but no providers, unlike in DropPackageEntries.
  for (size_t i = record.Children.size(); i-- > 0;) {
    if (IsEntryOf(*record.Children[i], package)) RemoveChildAt(record, i);
  }
}

namespace {

// Appends the custom-file entries of `doc` that `root` lacks (the same
// directory and name), in doc's order, after root's own.
bool AddMissingCustomFiles(xml_tag& root, const xml_tag& doc) {
  std::set<std::pair<std::string, std::string>> listed;
  for (const auto& child : root.Children) {
    if (child->Name == "custom-file") listed.emplace(Attribute(*child, "dir"), Attribute(*child, "name"));
  }
  bool added = false;
  for (const auto& entry : doc.Children) {
    // emplace both tests and notes the pair, so an entry that `doc` holds twice is added once. The
    // name test comes first to keep other elements out of the set.
    if (entry->Name != "custom-file" || !listed.emplace(Attribute(*entry, "dir"), Attribute(*entry, "name")).second)
      continue;
    root.insertChild(root.Text.size(), std::make_unique<xml_tag>(*entry));
    added = true;
  }
  return added;
}

}  // namespace

void UpdateUninstallRecord(const std::string& dir, InstallTransaction& transaction) {
  // The transaction stays in this order afterwards; RecordPlannedPackages, by contrast, restores
  // the order it found.
  transaction.SortPackageList();
  xml_document doc = transaction.ToXml();
  std::unique_ptr<UninstallRecord> record = UninstallRecord::Open(dir);
  if (record == nullptr) {
    if (!CreateUninstallRecord(dir, doc)) ThrowRecordWriteError(RecordPath(dir));
    return;
  }
  xml_document root;
  unsigned line = 0, column = 0;
  if (!record->Parse(root, line, column)) return;

  std::set<std::string> obsoleted = transaction.CollectObsoletes();
  if (obsoleted.empty()) {
    LogInfo("No packages were obsoleted by current transaction.");
  } else {
    // `collected` holds pointers to packages of `described`, which must therefore outlive the
    // drop.
    PackageManager described;
    described.AddDescribedPackages(*root);
    PackageList collected;
    for (const std::string& name : obsoleted) {
      LogInfo("Package %s was obsoleted, removing reference from uninstall.xml", name.c_str());
      if (PackageImpl* package = described.FindByName(name))
        collected.packages.push_back(package);
      else
        LogNotice("Obsoleted package %s is not mentioned in uninstall.xml, skipping.", name.c_str());
    }
    // This comes before the merge, so that an entry of this transaction which goes with the
    // obsoleted ones is inserted again from `doc`.
    if (!collected.packages.empty()) DropPackageEntries(*root, collected, described);
  }

  // Package entries are merged by name: a custom file named like a package
  // stays as it is.
  for (const auto& entry : doc->Children) {
    if (entry->Name != "package") continue;
    std::string name = Attribute(*entry, "name");
    std::string version = Attribute(*entry, "version");
    // The number of children stands for "not found".
    size_t found = root->Children.size();
    for (size_t i = 0; i < root->Children.size(); ++i) {
      if (root->Children[i]->Name == "package" && Attribute(*root->Children[i], "name") == name) {
        found = i;
        break;
      }
    }
    if (found == root->Children.size()) {
      // New packages go to the front, ahead of those recorded earlier. Each one goes to index 0,
      // so new A followed by new B ends up as B, A.
      root->insertChildAt(0, std::make_unique<xml_tag>(*entry));
    } else if (Attribute(*root->Children[found], "version") != version) {
      // The new version takes the old one's place. With X 1, X 2, Y recorded (X 2 planned before
      // the install), inserting gives X 2, X 1, X 2, Y; removing the entry at found + 1 gives X 2,
      // X 2, Y, and the loop below drops the second X 2.
      root->insertChildAt(found, std::make_unique<xml_tag>(*entry));
      RemoveChildAt(*root, found + 1);
    }
    // The entry that RecordPlannedPackages added beside the old version.
    for (size_t i = root->Children.size(); i-- > found + 1;) {
      if (root->Children[i]->Name == "package" && Attribute(*root->Children[i], "name") == name)
        RemoveChildAt(*root, i);
    }
  }
  // The record is rewritten whether or not an entry was added.
  (void)AddMissingCustomFiles(*root, *doc);
  if (!record->Rewrite(root)) ThrowRecordWriteError(RecordPath(dir));
}

namespace {

// The record a first installation of `transaction` leaves: its packages in
// removal order and its custom files; the registry entries are applied and
// forgotten by the install.
xml_document FirstInstallRecord(InstallTransaction& transaction, bool keepOrder) {
  // Only the pointers are copied; sorting changes the order of the list, and with `keepOrder` the
  // copy puts it back once the XML is made.
  const std::vector<PackageImpl*> order = transaction.packages.packages;
  transaction.SortPackageList();
  xml_document doc = transaction.ToXml();
  if (keepOrder) transaction.packages.packages = order;
  for (size_t i = doc->Children.size(); i-- > 0;) {
    if (doc->Children[i]->Name == "reg-value") RemoveChildAt(*doc, i);
  }
  return doc;
}

}  // namespace

// Returns 1 when a new record was created, 0 when the existing one was extended or already named
// everything, and -1 when writing failed.
int RecordPlannedPackages(const std::string& dir, InstallTransaction& transaction) {
  std::unique_ptr<UninstallRecord> record = UninstallRecord::Open(dir);
  if (record == nullptr) {
    // The install order stays the transaction's own.
    return CreateUninstallRecord(dir, FirstInstallRecord(transaction, true)) ? 1 : -1;
  }
  xml_document root;
  unsigned line = 0, column = 0;
  if (!record->Parse(root, line, column)) {
    // What it named cannot be known; this run's record takes its place (over
    // it, when it cannot be renamed).
    (void)SetAsideDamagedRecord(*record, line, column);
    return CreateUninstallRecord(dir, FirstInstallRecord(transaction, true)) ? 1 : -1;
  }
  // In the order the merge after the install takes them, so that it finds
  // them where it would put them.
  const xml_document planned = FirstInstallRecord(transaction, true);
  bool added = false;
  for (const auto& plannedEntry : planned->Children) {
    if (plannedEntry->Name != "package") continue;
    auto entry = std::make_unique<xml_tag>(*plannedEntry);
    const std::string name = Attribute(*entry, "name");
    const std::string version = Attribute(*entry, "version");
    size_t found = root->Children.size();
    bool same = false;
    for (size_t i = 0; i < root->Children.size(); ++i) {
      const xml_tag& child = *root->Children[i];
      if (child.Name != "package" || Attribute(child, "name") != name) continue;
      // `found` keeps the first entry of that name, while `same` looks at all of them, so a
      // repeated run finds its own planned entry and adds no second one.
      if (found == root->Children.size()) found = i;
      same = same || Attribute(child, "version") == version;
    }
    if (same) continue;
    // The old version's entry stays, and the planned one goes right behind it. From X 1, Y 1,
    // planning X 2 and then Z 1 gives Z 1, X 1, X 2, Y 1.
    root->insertChildAt(found == root->Children.size() ? 0 : found + 1, std::move(entry));
    added = true;
  }
  // The files are on disk before the first package lands.
  added = AddMissingCustomFiles(*root, *planned) || added;
  // The custom files are merged on the left of the "||", so that happens even when a package was
  // added before. An unchanged record is not written again.
  if (added && !record->Rewrite(root)) return -1;
  return 0;
}

// Replaces whatever record is there without reading it, and leaves the transaction's packages in
// removal order.
void RewriteFirstUninstallRecord(const std::string& dir, InstallTransaction& transaction) {
  if (!CreateUninstallRecord(dir, FirstInstallRecord(transaction, false))) ThrowRecordWriteError(RecordPath(dir));
}

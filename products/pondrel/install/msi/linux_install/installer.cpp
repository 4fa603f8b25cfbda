/*
 * Prepares an install or uninstall run: it builds the master package list, the package sets, the
 * transaction and the version comparison that the run works from. The constructor does this in one
 * go, reading the bundle and "install.xml", checking rpm, and then filling the transaction from
 * the uninstall record or loading the sets. In an install the transaction starts empty:
 * SelectComponents picks sets by id, and AddSelectedComponents afterwards moves them into it. The
 * master list is shared, since sets and transaction refer to its packages. GetInstaller keeps one
 * such object and replaces it when the kind of run changes.
 */
#include "products/pondrel/install/msi/linux_install/installer.h"

#include <sys/stat.h>

#include <set>

#include "core/common/assert.h"
#include "core/common/resource/message_table.h"
#include "core/common/resource/resource_archive.h"
#include "core/common/text_conversion.h"
#include "core/file/unix/native_name.h"
#include "core/file/unix/posixsp.h"
#include "core/file/zipfile.h"
#include "products/pondrel/install/msi/linux_install/bundle.h"
#include "products/pondrel/install/msi/linux_install/command_runner.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/distribution.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/format_with_argument.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/install_method_apt.h"
#include "products/pondrel/install/msi/linux_install/install_method_rpm.h"
#include "products/pondrel/install/msi/linux_install/installed_product.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/leftover_packages.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/other_products.h"
#include "products/pondrel/install/msi/linux_install/product_version.h"
#include "products/pondrel/install/msi/linux_install/uninstall_flow.h"

namespace {

const char* Text(MessageId message) { return ConsoleText(GetMessageText(message), 0); }

[[noreturn]] void Fatal(MessageId message) {
  FatalError error;
  error.FormatMessage(message);
  throw error;
}

std::string ToUtf8(const Common::UString& text) {
  std::string out;
  Utf16ToUtf8(out, text.data(), text.size());
  return out;
}

// Every package named by a record's "package" entries, as UTF-8.
void AddRecordedPackageNames(const xml_tag& root, std::set<std::string>& names) {
  // A list of its own keeps these packages out of the run's master list. The names are copied as
  // strings, so they outlast it.
  PackageManager described;
  described.AddDescribedPackages(root);
  for (PackageImpl* package : described.packages) {
    Common::UString name;
    package->GetName(name);
    names.insert(ToUtf8(name));
  }
}

// The packages of the bundle named by the option; a bundle that is not
// there, or not a whole package container, ends the run naming the cause.
void LoadBundle(PackageManager& packages) {
  const char* bundle = TheInstallerOptions.packages_bundle;
  // Without the option the list simply gets no bundle packages; that is no error.
  if (bundle == nullptr) return;
  std::unique_ptr<zip_file_impl> archive = OpenPackagesBundle(bundle);
  packages.LoadBundlePackages(archive.get());
}

// "rpm" on APT systems; its failure ends the run.
void EnsureRpmOnAptSystems() {
  if (!HasDistributionFlag(LV_USE_APT_INSTALL)) return;
  try {
    EnsureRpmWithApt();
  } catch (const AptError&) {
    // The APT error is turned into a FatalError whose text names RPM as what failed and adds the
    // hint to install it.
    std::string text = FormatWithArgument(Text(MSG_PKGI_APT_FAILED), "RPM") + "\n" + Text(MSG_SURVEY_INSTALL_RPM);
    FatalError error;
    error.Format("%s", text.c_str());
    throw error;
  }
}

// The private database that a database of another version leaves behind
// goes, once the user agrees.
void CheckRpmDatabase() {
  if (!HasDistributionFlag(LV_DEEP_RPMDB_CHECK)) return;
  std::string output;
  // The error output is merged into the captured text because the cause is searched for there. A
  // zero status means that the database can be read and nothing needs doing.
  if (Commands().RunProcessCaptureOutput(output, "rpm -aq 2>&1", true, nullptr) == 0) return;
  // Only a version mismatch can be cured by deleting the database; other failures end the run.
  if (output.find("DB_VERSION_MISMATCH") == std::string::npos) Fatal(MSG_SURVEY_RPMDB_CORRUPT);
  std::string question = RpmDatabaseQuestionText(output);
  bool skip = AskUser(Text(MSG_DLG_MESSAGE), question.c_str(), Text(MSG_SURVEY_RPMDB_DELETE_HINT), nullptr,
                      Text(MSG_PKGI_CONTINUE), Text(MSG_PKGI_SKIP), false);
  // True stands for the second button: the database stays as it is and the run goes on.
  if (skip) return;
  struct stat st;
  // Without this directory the mismatch comes from some other database, which is not touched, so
  // the run ends here.
  if (stat("/root/.rpmdb", &st) != 0) Fatal(MSG_SURVEY_RPMDB_REMOVE_FAILED);
  int pid = Commands().RunProcess("rm -rf /root/.rpmdb >/dev/null 2>&1", false, nullptr, nullptr, nullptr);
  if (pid >= 0) Commands().WaitProcess(pid);
}

}  // namespace

std::string RpmDatabaseQuestionText(const std::string& output) {
  // Keeps the question short enough to show: 313 bytes stay whole, while 314 are cut to 313 plus
  // the 7 bytes of the mark, 320 in all.
  if (output.size() <= 313) return output;
  return output.substr(0, 313) + " . . . ";
}

Installer::Installer(bool uninstallRun) : uninstall(uninstallRun) {
  SkipServicesAndPostInstall = false;
  // Errors thrown in here leave the constructor, so no half-prepared Installer is ever handed out.
  GetInstalledPackagesList();
}

// Members go in reverse order: selected sets, version state, transaction,
// method, sets, master list, header.
Installer::~Installer() = default;

void Installer::GetInstalledPackagesList() {
  packages = std::make_shared<PackageManager>();
  LoadBundle(*packages);
  // The set manager is built on the master list, so the list has to exist first and must outlive
  // it.
  packageSets = std::make_unique<PackageSetManager>(*packages);

  std::unique_ptr<si_file> description(OpenResourceFile("install.xml"));
  if (description == nullptr) {
    InternalError error(__FILE__, __LINE__);
    error.Format("Cannot read install.xml");
    throw error;
  }
  xml_document product;
  unsigned line = 0, column = 0;
  if (!ParseXmlDocument(product, *description, line, column) || product == nullptr) {
    InternalError error(__FILE__, __LINE__);
    error.Format("Cannot read package sets data: error in line %i, column %i", line, column);
    throw error;
  }
  // GetUninstallDir needs the "product_short" tag and the flag set on the next line, so both come
  // before its first use below.
  ReadHeaderTags(*product);
  // The tag's presence alone counts; its text is not looked at.
  SkipServicesAndPostInstall = headerTags.count(kTagPdbInstaller) != 0;

  // An uninstall with nothing to remove asks rpm nothing: its queries would
  // leave a database behind.
  nothingToRemove = uninstall && !HasTraceOfProduct(GetUninstallDir());
  if (!nothingToRemove) {
    // The order matters: rpm is first put in place where APT can supply it, then shown to run, and
    // only then asked about its database.
    EnsureRpmOnAptSystems();
    if (Commands().RunProcessAndWait("rpm --version", false, nullptr) != 0) Fatal(MSG_SURVEY_INSTALL_RPM);
    CheckRpmDatabase();
    installMethod = std::make_shared<InstallMethodRPM>();
  }
  // With nothing to remove, installMethod is still null here. That holds only because the
  // transaction then gets no packages from the branches below.
  transaction = std::make_unique<InstallTransaction>(packages, installMethod);

  if (nothingToRemove) {
    LogInfo("No uninstall record and no directory of the product.");
  } else if (uninstall) {
    std::unique_ptr<UninstallRecord> record = OpenOwnUninstallRecord();
    xml_document root;
    if (record != nullptr && !record->Parse(root, line, column)) {
      // Not worth a failed uninstall: the run goes on as without a record
      // (over it when it cannot be renamed; the uninstall removes it).
      (void)SetAsideDamagedRecord(*record, line, column);
      // Dropping the record sends the run into the same branches as a missing one.
      record.reset();
    }
    if (record != nullptr) {
      // The described packages must be in the master list first, because LoadFromXml drops entries
      // that the list does not know.
      packages->AddDescribedPackages(*root);
      transaction->LoadFromXml(*root);
    } else if (!UsesPrivateRpmDatabase()) {
      LogInfo(
          "No uninstall record, and the system's package database is in use: no package is known to be the "
          "product's.");
    } else if (IsLastProductOfBrand(GetUninstallDir())) {
      // Every package of the private database is the product's: what is
      // left of it is still removed. With another product of the brand
      // nothing might be this one's.
      xml_document leftover = LeftoverPackagesRecord(*product);
      packages->AddDescribedPackages(*leftover);
      transaction->LoadFromXml(*leftover);
    }
  } else {
    // Sets are loaded for installs only; the transaction stays empty until AddSelectedComponents.
    packageSets->Load(*product);
  }

  ProductVersion current = GetOwnProductVersion();
  LogInfo("This installer product version: %s", ProductVersionToString(current).c_str());
  ProductVersion installed = DetectInstalledProductVersion(GetUninstallDir() + "/uninstall");
  LogInfo("Already installed product version: %s", ProductVersionToString(installed).c_str());

  std::set<std::string> installedComponents;
  // With no product installed the set of names stays empty and the other records are not opened.
  if (installed.edition != DRAVEL_NONE) {
    std::vector<std::string> uninstallers;
    FindOtherProductUninstallers(uninstallers);
    for (const std::string& dir : uninstallers) {
      std::unique_ptr<UninstallRecord> record = UninstallRecord::Open(dir);
      // One missing or unreadable record does not stop the run; the names from the others still
      // count. A package that several records list is kept once.
      if (record == nullptr) continue;
      xml_document root;
      if (!record->Parse(root, line, column)) {
        LogNotice("GetInstalledPackagesList: failed to parse uninstall.xml in %s.", dir.c_str());
        continue;
      }
      AddRecordedPackageNames(*root, installedComponents);
    }
    std::string names;
    for (const std::string& name : installedComponents) names += name + " ";
    LogInfo("Already installed packages: <%s>", names.c_str());
  }
  // AddSelectedComponents later asks this state which features are available, so it has to be
  // complete before components are added.
  versionState =
      std::make_unique<VersionState>(installed, installedComponents, current, TheInstallerOptions.remote_install);
}

// Looks at the direct children of the root and skips names that are not in the table. If a tag
// occurs twice, the later one wins.
void Installer::ReadHeaderTags(const xml_tag& root) {
  static const struct {
    const char* tag;
    int key;
  } kTags[] = {
      {"manufacturer", kTagManufacturer}, {"product", kTagProduct}, {"product_short", kTagProductShort},
      {"product_code", kTagProductCode},  {"version", kTagVersion}, {"pdb_installer", kTagPdbInstaller},
  };
  for (const auto& child : root.Children) {
    for (const auto& entry : kTags) {
      if (child->Name != entry.tag) continue;
      if (child->Text.size() != 1) AssertFailed("tag->Text.size() == 1", __FILE__, __LINE__);
      // Should the assertion return, a tag without text is stored as an empty string, and one with
      // several pieces keeps the first.
      headerTags[entry.key] = child->Text.size() > 0 ? Common::UString(child->Text[0]) : Common::UString();
      break;
    }
  }
}

// Splits at commas and looks up each id as it stands, spaces included: "a,b" gives "a", then start
// is 2 and the rest is "b". An empty string or a doubled comma looks up the empty id. Sets are
// appended without a check for repeats, and those found before an unknown id stay selected when
// the error is thrown.
void Installer::SelectComponents(const std::string& ids) {
  size_t start = 0;
  for (;;) {
    size_t comma = ids.find(',', start);
    std::string id = ids.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    PackageSet* set = packageSets->FindSet(id);
    if (set == nullptr) {
      FatalError error;
      error.FormatMessage(MSG_SURVEY_UNKNOWN_COMPONENT, id.c_str());
      throw error;
    }
    selectedSets.push_back(set);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

void Installer::AddSelectedComponents() {
  size_t optional = 0;
  for (PackageSet* set : selectedSets) optional += set->base ? 0 : 1;
  std::vector<const PackageSet*> added;
  for (PackageSet* set : selectedSets) {
    // A single optional set is taken without asking whether it is available, together with the
    // base sets selected beside it. With none, or with two or more, each selected set, base ones
    // too, has to be available, and the others are left out silently.
    if (optional == 1 || IsFeatureAvailable(set->id, *versionState)) added.push_back(set);
  }
  // Refused before anything changes: the feature alone would install and
  // then fail without what it needs.
  const PackageSet* required = nullptr;
  // The check gets the sets that will really be added, so one left out above does not count as
  // meeting a requirement.
  if (const PackageSet* feature = FindUnmetRequirement(added, *packageSets, required)) {
    FatalError error;
    error.Format("%s", UnmetRequirementText(feature->id, required->id).c_str());
    throw error;
  }
  // Nothing here filters repeats, so a second call would put the same packages into the
  // transaction again.
  for (const PackageSet* set : added) transaction->AddPackageSet(*set);
}

// Without a "product_short" tag the directory is worked out from an empty name. The result is
// valid only after ReadHeaderTags and the flag that follows it.
std::string Installer::GetUninstallDir() const {
  auto found = headerTags.find(kTagProductShort);
  std::string productShort = found != headerTags.end() ? ToUtf8(found->second) : std::string();
  return UninstallDirFor(productShort, SkipServicesAndPostInstall);
}

std::unique_ptr<UninstallRecord> Installer::OpenOwnUninstallRecord() const {
  return UninstallRecord::Open(GetUninstallDir());
}

void Installer::RemoveObsoletedPackageRefs() { UpdateUninstallRecord(GetUninstallDir(), *transaction); }

Installer& GetInstaller(bool uninstall) {
  static std::unique_ptr<Installer> installer;
  if (installer == nullptr || installer->uninstall != uninstall) {
    // The new object is complete before the old one goes: if its constructor throws, the old one
    // stays and the next call tries again. A replacement destroys the earlier Installer, so
    // references from calls for the other kind of run must not be used afterwards.
    auto replacement = std::make_unique<Installer>(uninstall);
    installer = std::move(replacement);
  }
  return *installer;
}

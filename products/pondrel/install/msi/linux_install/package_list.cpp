#include "products/pondrel/install/msi/linux_install/package_list.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "core/file/zipfile.h"
#include "core/include/file/dir.h"
#include "core/xml/xml_tag.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/package_list_test_seam.h"
#include "products/pondrel/install/msi/linux_install/package_rpm.h"
#include "products/pondrel/install/msi/linux_install/product_paths.h"
#include "products/pondrel/install/msi/linux_install/run_temp_dirs.h"
#include "products/pondrel/install/msi/linux_install/system_probe.h"
#include "products/pondrel/install/msi/linux_install/system_probes.h"

// An InternalError naming this line.
#define THROW_INTERNAL(...)                    \
  do {                                         \
    InternalError failure(__FILE__, __LINE__); \
    failure.Format(__VA_ARGS__);               \
    throw failure;                             \
  } while (0)

namespace {

struct ComponentVersion {
  const char* component;
  std::string (*used)();
};

const ComponentVersion kComponents[] = {
    {"kernel", GetUsedKernelVersion},
    {"glibc", GetUsedGlibcVersion},
};

struct ConditionCode {
  const char* text;
  int code;
};

const ConditionCode kConditions[] = {
    {"l", kVersionLower},          {"le", kVersionLowerOrEqual}, {"eq", kVersionEqual},
    {"be", kVersionBiggerOrEqual}, {"b", kVersionBigger},
};

// A name is an archive entry of the root directory: no folder part, and
// every unit a byte, so that narrowing cannot forge a '/' or a '.'.
bool NarrowEntryName(const unsigned short* name, std::string& narrow) {
  narrow.clear();
  for (const unsigned short* unit = name; *unit != 0; ++unit) {
    if (*unit > 0xFF) return false;
    narrow.push_back(static_cast<char>(*unit));
  }
  return true;
}

// Found once, kept for the run.
std::string usedGlibcVersion;

bool IsRpmEntryName(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".rpm") == 0;
}

// The archive finds an entry by name without regard to ASCII case, the first
// stored one winning: of names equal in this form only the first can be
// extracted by name.
std::string LookupForm(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

template <class... Args>
[[noreturn]] void ThrowBundleRefused(MessageId message, const char* bundle, const Args&... names) {
  FatalError error;
  error.FormatMessage(message, bundle, names.c_str()...);
  throw error;
}

}  // namespace

PackageList::PackageList(const xml_tag& element, PackageManager& master, bool ownsPackages) : owns(ownsPackages) {
  try {
    AddFromXml(master, element);
  } catch (...) {
    // The packages belong to the master list: only the storage goes.
    packages.clear();
    throw;
  }
}

PackageList::~PackageList() {
  if (owns) {
    for (PackageImpl* package : packages) delete package;
  }
}

PackageImpl* PackageList::FindByUnicodeName(const Common::UString& name) const {
  Common::UString candidate;
  for (PackageImpl* package : packages) {
    package->GetName(candidate);
    if (candidate == name) return package;
  }
  return nullptr;
}

PackageImpl* PackageList::FindByName(const std::string& name) const { return FindByUnicodeName(WidenBytes(name)); }

PackageImpl* PackageList::FindProvider(PackageDependency& requirement) const {
  for (PackageImpl* package : packages) {
    if (requirement.Matches(package)) return package;
  }
  return nullptr;
}

void PackageList::AddFromXml(PackageManager& master, const xml_tag& element) {
  for (const auto& child : element.Children) {
    if (child == nullptr) THROW_INTERNAL("Internal parser error: tag=0");
    const std::string& tag = child->Name;
    if (tag == "package") {
      const std::string name = child->getStringA("name", "");
      PackageImpl* package = name.empty() ? nullptr : master.FindByName(name);
      if (package == nullptr) {
        FatalError error;
        error.FormatMessage(MSG_PKG_CANNOT_FIND_PACKAGE, name.c_str());
        throw error;
      }
      packages.push_back(package);
    } else if (tag == "if") {
      AddConditional(master, *child);
    } else if (tag == "else" || tag == "title" || tag == "description" || tag == "reg-value") {
      // Read by the enclosing `if`, or by the feature set.
    } else {
      THROW_INTERNAL("Unknown tag \"%s\"", tag.c_str());
    }
  }
}

void PackageList::AddConditional(PackageManager& master, const xml_tag& element) {
  const std::string component = element.getStringA("component", "");
  const std::string condition = element.getStringA("condition", "eq");
  const std::string version = element.getStringA("version", "");

  const ComponentVersion* found = nullptr;
  for (const ComponentVersion& entry : kComponents) {
    if (component == entry.component) found = &entry;
  }
  if (found == nullptr) THROW_INTERNAL("Unknown component: \"%s\"", component.c_str());

  const std::string used = found->used();
  LogInfo("Used version of \"%s\" is \"%s\"", component.c_str(), used.c_str());

  int code = 0;
  for (const ConditionCode& entry : kConditions) {
    if (condition == entry.text) code = entry.code;
  }
  if (component.empty() || condition.empty() || version.empty() || code == 0)
    THROW_INTERNAL("Bad <if>: component=\"%s\" condition=\"%s\" version=\"%s\"", component.c_str(), condition.c_str(),
                   version.c_str());

  // An unknown version has no parts and compares lower than any version.
  if (used.empty()) LogNotice("Cannot determine version of used %s", component.c_str());
  if (CompareVersionStrings(code, used, version)) {
    AddFromXml(master, element);
    return;
  }
  for (const auto& child : element.Children) {
    if (child != nullptr && child->Name == "else") AddFromXml(master, *child);
  }
}

std::string GetUsedKernelVersion() {
  std::string release, machine;
  if (!Probe().Uname(release, machine)) return {};
  return release;
}

std::string GetUsedGlibcVersion() {
  if (!usedGlibcVersion.empty()) return usedGlibcVersion;
  char* version = Probe().GlibcVersion();
  if (version != nullptr) {
    usedGlibcVersion = version;
    free(version);
  }
  return usedGlibcVersion;
}

void ForgetUsedGlibcVersion() { usedGlibcVersion.clear(); }

PackageManager::~PackageManager() {
  for (PackageImpl* package : packages) delete package;
  packages.clear();
  if (!tempDir_.empty()) {
    ForgetRunTempDir(tempDir_);
    rmdir(tempDir_.c_str());
  }
}

const std::string& PackageManager::GetTempDir() {
  if (!tempDir_.empty()) return tempDir_;
  std::unique_ptr<char, decltype(&free)> pattern(MakeTempPath("RPMS.XXXXXX"), &free);
  const std::string templatePath = pattern.get();
  tempDir_ = MakeRunTempDir(templatePath);
  if (tempDir_.empty()) {
    const int failure = errno;
    FatalError error;
    const std::string text = FormatWithTwoArgs(ConsoleText(GetMessageText(MSG_TMP_CREATE_FAILED), 0),
                                               templatePath.c_str(), strerror(failure));
    error.Format("%s", text.c_str());
    throw error;
  }
  return tempDir_;
}

void PackageManager::AddDescribedPackages(const xml_tag& element) {
  for (const auto& child : element.Children) {
    if (child == nullptr || child->Name != "package") continue;
    std::unique_ptr<PackageImpl> package = CreatePackageDescr(*child);
    packages.push_back(package.get());
    package.release();
  }
}

bool PackageManager::LoadBundlePackages(i_dir* root) {
  if (root == nullptr) return false;
  std::unique_ptr<i_dir::iterator> entry(root->GetIterator());
  if (entry == nullptr) return false;
  bool loaded = false;
  std::string name;
  // The first entry of each lookup form: extracting a later one of the same
  // form would copy the earlier entry's bytes instead.
  std::map<std::string, std::string> seen;
  const auto* archive = dynamic_cast<const zip_file_impl*>(root);
  const char* bundle = TheInstallerOptions.packages_bundle != nullptr ? TheInstallerOptions.packages_bundle : "";
  for (; !entry->HoldsFailure(); entry->Next()) {
    const unsigned short* wide = entry->GetName();
    if (wide == nullptr) continue;
    if (!NarrowEntryName(wide, name)) {
      if (entry->GetType() == FILE_TYPE_REGULAR) LogNotice("Skipping archive entry whose name is not 8-bit text");
      continue;
    }
    const auto first = seen.emplace(LookupForm(name), name);
    if (entry->GetType() != FILE_TYPE_REGULAR || !IsRpmEntryName(name)) continue;
    // Entries below a folder are not in the root directory.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) continue;
    // A package that is not what the bundle says it is stops the run here,
    // naming the entry, rather than as a package missing later.
    if (archive != nullptr && archive->IsLinkEntry(entry.get()))
      ThrowBundleRefused(MSG_BUNDLE_PACKAGE_LINK, bundle, name);
    if (!first.second) {
      const std::string& earlier = first.first->second;
      if (earlier == name) ThrowBundleRefused(MSG_BUNDLE_PACKAGE_TWICE, bundle, name);
      ThrowBundleRefused(MSG_BUNDLE_PACKAGE_TWICE_BUT_CASE, bundle, earlier, name);
    }
    LogVerbose("Found %s: loading", name.c_str());
    const std::string& directory = GetTempDir();
    std::unique_ptr<PackageImpl> package;
    try {
      // rpm is asked about all of the bundle's files at the first question.
      if (!rpmQueries_) rpmQueries_ = std::make_shared<RpmFileQueries>();
      package = CreatePackageRPM(WidenBytes(name), directory, rpmQueries_);
    } catch (...) {
      // A file cut short stays behind otherwise and keeps the directory; the
      // directory is private and the name new in it, so the file is ours.
      unlink((directory + "/" + name).c_str());
      throw;
    }
    packages.push_back(package.get());
    package.release();
    loaded = true;
  }
  return loaded;
}

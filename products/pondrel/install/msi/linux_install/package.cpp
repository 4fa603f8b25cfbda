/*
 * Turns XML elements into packages and requirements and back, and compares dotted versions number
 * by number. A requirement read from XML goes through the adapting constructor, which fits its
 * name to the running kernel, glibc or bash; clones made later keep that result. Full names and
 * XML output are built through the virtual getters, so a package kind that supplies its attributes
 * and requirements gets both. Requirement lists travel as raw pointers that the receiver must
 * delete.
 */
#include "products/pondrel/install/msi/linux_install/package.h"

#include <cstdint>
#include <cstdlib>

#include "core/xml/xml_tag.h"
#include "products/pondrel/install/msi/linux_install/command_runner.h"
#include "products/pondrel/install/msi/linux_install/system_probe.h"

namespace {

const Common::UString kTrelmodModules = WidenBytes("trelmod_modules");
const Common::UString kGlibcPackage = WidenBytes("zorvani-glibc");
const Common::UString kDkms = WidenBytes("dkms");

// The release names 2.6 or later by its characters alone: "2.6..." and up,
// or a first character above '2' ("10.0" therefore does not).
bool KernelIs26OrLater(const std::string& release) {
  if (release.empty()) return false;
  // "2.6.32" passes because '6' is above '5', "2.4.20" does not; the size check keeps a bare "2."
  // from being read past its end.
  if (release[0] == '2') return release.size() > 2 && release[2] > '5';
  return release[0] > '2';
}

// A package that exists only as its description. It owns its requirements and hands out clones, so
// a caller may delete what it received without touching these.
class PackageDescr final : public PackageImpl {
 public:
  PackageDescr(Common::UString name, Common::UString version, Common::UString release,
               std::vector<std::unique_ptr<PackageDependency>> requirements)
      : name_(std::move(name)),
        version_(std::move(version)),
        release_(std::move(release)),
        requirements_(std::move(requirements)) {}

  void GetRequirements(std::vector<PackageDependency*>& requirements) override {
    for (const auto& requirement : requirements_) requirements.push_back(requirement->Clone());
  }
  uint64_t GetSize() override { return 0; }
  void GetAttribute(PackageAttribute key, Common::UString& text) override {
    switch (key) {
      case PackageAttribute::NAME: text = name_; break;
      case PackageAttribute::VERSION: text = version_; break;
      case PackageAttribute::RELEASE: text = release_; break;
      // The text is overwritten even for an unknown key, since callers reuse one string for
      // several attributes and would otherwise keep the previous value.
      default: text = empty_;
    }
  }

 private:
  Common::UString name_;
  Common::UString version_;
  Common::UString release_;
  Common::UString empty_;
  std::vector<std::unique_ptr<PackageDependency>> requirements_;
};

// atoi's reading (blanks, sign, leading digits; none gives 0), kept within
// 32 bits where atoi itself would overflow.
int32_t PartValue(const std::string& text, size_t begin, size_t end) {
  long value = strtol(text.substr(begin, end - begin).c_str(), nullptr, 10);
  // Where long has 64 bits, a part such as 4294967296 arrives whole and becomes 2147483647 here
  // instead of wrapping to 0.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

Common::UString WidenBytes(const std::string& text) {
  Common::UString wide;
  wide.reserve(text.size());
  // Without the unsigned step a byte such as 0xE9 would be sign-extended to 0xFFE9 where char is
  // signed.
  for (char c : text) wide.push_back(static_cast<unsigned char>(c));
  return wide;
}

std::string NarrowUnits(const Common::UString& text) {
  std::string narrow;
  narrow.reserve(text.size());
  // Units above 0xFF lose their high byte: 0x0141 becomes 0x41, an 'A'. Only text made of
  // single-byte units survives the round trip.
  for (Common::UChar16 unit : text) narrow.push_back(static_cast<char>(unit & 0xFF));
  return narrow;
}

// The system is asked only when the name is one of the three special ones. No replacement name
// equals a later test, so at most one rule applies. When the kernel release cannot be read, the
// name stays as given.
NameDependency::NameDependency(const Common::UString& name) : name_(name) {
  if (name_ == kTrelmodModules) {
    std::string release, machine;
    if (Probe().Uname(release, machine) && KernelIs26OrLater(release)) name_ = WidenBytes("trelmod26_modules");
  }
  if (name_ == kGlibcPackage && IsGlibcOlderThan("2.3.2")) name_ = WidenBytes("zorvani-glibc-compat");
  if (name_ == kDkms) {
    std::string major = ReadCommandOutput("echo ${BASH_VERSINFO[0]}");
    if (!major.empty()) {
      // atoi stops at the first non-digit, so text after the number does no harm. Major version 3
      // or higher, or no output at all, leaves the name unchanged.
      int value = atoi(major.c_str());
      if (value == 1 || value == 2) name_ = WidenBytes("dkms20");
    }
  }
}

bool NameDependency::Matches(PackageImpl* package) {
  if (package == nullptr) return false;
  Common::UString name;
  package->GetName(name);
  return name == name_;
}

PackageDependency* NameDependency::Clone() { return new NameDependency(name_, Adapted{}); }

std::unique_ptr<xml_tag> NameDependency::ToXml() {
  auto element = std::make_unique<xml_tag>("dependency");
  element->setString("name", name_);
  return element;
}

void NameDependency::GetName(Common::UString& name) { name = name_; }

void DeleteDependencyList(std::vector<PackageDependency*>& dependencies) {
  for (PackageDependency* dependency : dependencies) delete dependency;
  // The caller's list ends up empty, so calling this again cannot delete a requirement twice.
  std::vector<PackageDependency*>().swap(dependencies);
}

PackageDependency* CreatePackageDependencyFromXml(const xml_tag& element) {
  Common::UString name = element.getString("name", Common::UString());
  if (name.empty()) return nullptr;
  return new NameDependency(name);
}

void PackageImpl::GetFullName(Common::UString& text) {
  GetName(text);
  Common::UString part;
  GetVersion(part);
  // Name "foo", version "1.2" and release "3" give "foo-1.2-3"; with an empty version the result
  // is "foo-3", without a doubled dash.
  if (!part.empty()) {
    text.push_back('-');
    text += part;
  }
  GetRelease(part);
  if (!part.empty()) {
    text.push_back('-');
    text += part;
  }
}

std::unique_ptr<xml_tag> PackageImpl::ToXml() {
  auto element = std::make_unique<xml_tag>("package");
  Common::UString text;
  GetName(text);
  element->setString("name", text);
  GetVersion(text);
  element->setString("version", text);
  GetRelease(text);
  element->setString("release", text);
  std::vector<PackageDependency*> requirements;
  // The clones are raw pointers owned here, so they must be deleted on failure as well, even when
  // the list was only partly filled.
  try {
    GetRequirements(requirements);
    for (PackageDependency* requirement : requirements) {
      if (requirement != nullptr) element->insertChild(element->Text.size(), requirement->ToXml());
    }
  } catch (...) {
    DeleteDependencyList(requirements);
    throw;
  }
  DeleteDependencyList(requirements);
  return element;
}

std::unique_ptr<PackageImpl> CreatePackageDescr(const xml_tag& element) {
  std::vector<std::unique_ptr<PackageDependency>> requirements;
  for (const auto& child : element.Children) {
    if (child == nullptr || child->Name != "dependency") continue;
    std::unique_ptr<PackageDependency> requirement(CreatePackageDependencyFromXml(*child));
    // A dependency element without a name is dropped and the package is still created.
    if (requirement != nullptr) requirements.push_back(std::move(requirement));
  }
  const Common::UString none;
  return std::make_unique<PackageDescr>(element.getString("name", none), element.getString("version", none),
                                        element.getString("release", none), std::move(requirements));
}

void ParseVersionParts(const std::string& text, std::vector<int32_t>& parts) {
  parts.clear();
  size_t position = 0;
  for (;;) {
    size_t dot = text.find('.', position);
    if (dot == std::string::npos) break;
    if (dot != position) parts.push_back(PartValue(text, position, dot));
    position = dot + 1;
  }
  // The last part has no dot after it and is added here. After a trailing dot nothing is left, so
  // "2.17." gives 2 and 17.
  if (position < text.size()) parts.push_back(PartValue(text, position, text.size()));
}

bool CompareVersionStrings(int condition, const std::string& left, const std::string& right) {
  std::vector<int32_t> a, b;
  ParseVersionParts(left, a);
  ParseVersionParts(right, b);
  // An empty version becomes all -1 and so ranks below ordinary numbers; two empty versions skip
  // the loop and count as equal.
  if (a.size() < b.size()) a.resize(b.size(), -1);
  if (b.size() < a.size()) b.resize(a.size(), -1);
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    switch (condition) {
      case kVersionLower:
      // The first differing part decides, by number and not by text: for 2.10 against 2.9 the
      // parts 10 and 9 make the left side bigger.
      case kVersionLowerOrEqual: return a[i] < b[i];
      case kVersionBiggerOrEqual:
      case kVersionBigger: return a[i] > b[i];
      default: return false;
    }
  }
  // Reached only when all parts are equal, which includes different spellings such as "2.06" and
  // "2.6".
  return condition == kVersionLowerOrEqual || condition == kVersionEqual || condition == kVersionBiggerOrEqual;
}

bool IsGlibcOlderThan(const char* version) {
  char* glibc = Probe().GlibcVersion();
  if (glibc == nullptr) return true;
  // A null `version` is read as empty text, which has no parts, so a glibc with ordinary numeric
  // parts is not older than it.
  bool older = CompareVersionStrings(kVersionLower, glibc, version != nullptr ? version : "");
  // The version string is the caller's to free, and is needed until the comparison is done.
  free(glibc);
  return older;
}

/*
 * Answers the installer's questions about one RPM file from the text rpm prints for it.
 * Construction only registers the path with a query object, which several packages may share; the
 * first question fetches the answers through Output, on which the attribute, size and list getters
 * all rest. Split lists, decoded attributes and requirement objects are then kept in the package.
 * The file must therefore still exist when the first question comes.
 */
#include "products/pondrel/install/msi/linux_install/package_rpm.h"

#include <unistd.h>

#include <cstdlib>

#include "core/common/text_conversion.h"
#include "core/linex/create_process.h"
#include "products/pondrel/install/msi/linux_install/bundle.h"
#include "products/pondrel/install/msi/linux_install/command_runner.h"

namespace {

// Indexed by the PackageAttribute value, so the order here must follow that enum.
const RpmTag kAttributeTags[kPackageAttributeCount] = {RpmTag::NAME,    RpmTag::SUMMARY, RpmTag::DESCRIPTION,
                                                       RpmTag::VERSION, RpmTag::RELEASE, RpmTag::VENDOR};

}  // namespace

PackageRPM::PackageRPM(std::string path, bool ownsFile, std::shared_ptr<RpmFileQueries> queries)
    : path_(std::move(path)), ownsFile_(ownsFile), queries_(std::move(queries)) {
  if (!queries_) queries_ = std::make_shared<RpmFileQueries>();
  queries_->Add(path_);
}

PackageRPM::~PackageRPM() {
  if (ownsFile_ && !path_.empty()) unlink(path_.c_str());
}

const std::string& PackageRPM::Output(RpmTag tag) {
  // The pointer stays good: answers sit in a map that never erases, and queries_ keeps that map
  // alive.
  if (answers_ == nullptr) answers_ = &queries_->Answers(path_);
  return (*answers_)[tag];
}

const std::vector<std::string>& PackageRPM::AskList(RpmTag tag) {
  auto found = lists_.find(tag);
  if (found != lists_.end()) return found->second;
  std::vector<std::string> values;
  SplitSemicolonList(Output(tag), values);
  return lists_.emplace(tag, std::move(values)).first->second;
}

void PackageRPM::GetAttribute(PackageAttribute key, Common::UString& text) {
  const int index = static_cast<int>(key);
  if (index < 0 || index >= kPackageAttributeCount) {
    text.clear();
    return;
  }
  // Marked known even when the text is empty, so a failed query is not repeated.
  if (!known_[index]) {
    const std::string& output = Output(kAttributeTags[index]);
    Common::UString value;
    Utf8ToUtf16(value, output.data(), output.size());
    for (Common::UChar16& unit : value) {
      if (unit == 0x00A0) unit = 0x0020;
    }
    attributes_[index] = std::move(value);
    known_[index] = true;
  }
  text = attributes_[index];
}

// Parsing stops at the first non-digit, so empty output or "(none)" gives 0.
uint64_t PackageRPM::GetSize() { return static_cast<uint64_t>(strtoull(Output(RpmTag::SIZE).c_str(), nullptr, 10)); }

void PackageRPM::GetRequirements(std::vector<PackageDependency*>& requirements) {
  requirements.clear();
  if (!requirementsKnown_) {
    // Made once: the name rules of the requirement run here, and a clone of
    // a rewritten name is never rewritten again.
    for (const std::string& name : AskList(RpmTag::REQUIRENAME))
      requirements_.push_back(std::make_unique<NameDependency>(WidenBytes(name)));
    requirementsKnown_ = true;
  }
  // Each call hands out new clones; the originals stay here for the next call.
  for (const auto& requirement : requirements_) requirements.push_back(requirement->Clone());
}

void PackageRPM::GetConflicts(std::vector<std::string>& names) { names = AskList(RpmTag::CONFLICTNAME); }

void PackageRPM::GetObsoletes(std::vector<std::string>& names) { names = AskList(RpmTag::OBSOLETENAME); }

// For example, "a;;b" gives "a" and an empty value, and drops "b".
void SplitSemicolonList(const std::string& output, std::vector<std::string>& values) {
  values.clear();
  size_t start = 0;
  for (size_t end; (end = output.find(';', start)) != std::string::npos; start = end + 1)
    values.push_back(output.substr(start, end - start));
}

std::unique_ptr<PackageImpl> CreatePackageRPM(const Common::UString& entry, const std::string& directory,
                                              std::shared_ptr<RpmFileQueries> queries) {
  const std::string name = NarrowUnits(entry);
  // When extraction throws, no package exists yet to own a file.
  std::string path = ExtractDataFile(directory.c_str(), name.c_str(), nullptr);
  return std::make_unique<PackageRPM>(std::move(path), true, std::move(queries));
}

#include "products/pondrel/install/msi/linux_install/package_rpm.h"

#include <unistd.h>

#include <cstdlib>

#include "core/common/text_conversion.h"
#include "core/linex/create_process.h"
#include "products/pondrel/install/msi/linux_install/bundle.h"
#include "products/pondrel/install/msi/linux_install/command_runner.h"

namespace {

const char* const kAttributeTags[kPackageAttributeCount] = {"NAME",    "SUMMARY", "DESCRIPTION",
                                                            "VERSION", "RELEASE", "VENDOR"};

}  // namespace

PackageRPM::PackageRPM(std::string path, bool ownsFile) : path_(std::move(path)), ownsFile_(ownsFile) {}

PackageRPM::~PackageRPM() {
  if (ownsFile_ && !path_.empty()) unlink(path_.c_str());
}

std::string PackageRPM::QueryCommand(const char* tag) const {
  return "rpm -qp " + ShellQuote(path_) + " --queryformat '%{" + tag + "}'";
}

std::string PackageRPM::ListQueryCommand(const char* tag) const {
  return "rpm -qp " + ShellQuote(path_) + " --queryformat '[%{" + tag + "};]'";
}

const std::string& PackageRPM::Ask(const std::string& command) {
  auto found = answers_.find(command);
  if (found != answers_.end()) return found->second;
  return answers_.emplace(command, ReadCommandOutput(command)).first->second;
}

const std::vector<std::string>& PackageRPM::AskList(const char* tag) {
  auto found = lists_.find(tag);
  if (found != lists_.end()) return found->second;
  std::vector<std::string> values;
  SplitSemicolonList(Ask(ListQueryCommand(tag)), values);
  return lists_.emplace(tag, std::move(values)).first->second;
}

void PackageRPM::GetAttribute(PackageAttribute key, Common::UString& text) {
  const int index = static_cast<int>(key);
  if (index < 0 || index >= kPackageAttributeCount) {
    text.clear();
    return;
  }
  if (!known_[index]) {
    const std::string& output = Ask(QueryCommand(kAttributeTags[index]));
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

uint64_t PackageRPM::GetSize() {
  return static_cast<uint64_t>(strtoull(Ask(QueryCommand("SIZE")).c_str(), nullptr, 10));
}

void PackageRPM::GetRequirements(std::vector<PackageDependency*>& requirements) {
  requirements.clear();
  if (!requirementsKnown_) {
    // Made once: the name rules of the requirement run here, and a clone of
    // a rewritten name is never rewritten again.
    for (const std::string& name : AskList("REQUIRENAME"))
      requirements_.push_back(std::make_unique<NameDependency>(WidenBytes(name)));
    requirementsKnown_ = true;
  }
  for (const auto& requirement : requirements_) requirements.push_back(requirement->Clone());
}

void PackageRPM::GetConflicts(std::vector<std::string>& names) { names = AskList("CONFLICTNAME"); }

void PackageRPM::GetObsoletes(std::vector<std::string>& names) { names = AskList("OBSOLETENAME"); }

void SplitSemicolonList(const std::string& output, std::vector<std::string>& values) {
  values.clear();
  size_t start = 0;
  for (size_t end; (end = output.find(';', start)) != std::string::npos; start = end + 1)
    values.push_back(output.substr(start, end - start));
}

std::unique_ptr<PackageImpl> CreatePackageRPM(const Common::UString& entry, const std::string& directory) {
  const std::string name = NarrowUnits(entry);
  std::string path = ExtractDataFile(directory.c_str(), name.c_str(), nullptr);
  return std::make_unique<PackageRPM>(std::move(path), true);
}

/*
 * Lets a test drive an install transaction without touching real packages: it sets up packages and
 * the method's sets beforehand, runs the transaction, then reads back the recorded calls in order.
 * The sets are fixed input, so an install or removal does not change what IsInstalled answers
 * later. Derived methods can add output and still pass each call on to the recording.
 */
#pragma once
// Packages and an install method for the install transaction tests: the
// packages answer from their fields, the method records what it is asked.
#include <set>
#include <string>
#include <vector>

#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_method.h"
#include "products/pondrel/install/msi/linux_install/package.h"

class FakePackage : public PackageImpl {
 public:
  FakePackage(std::string name, std::vector<std::string> needs = {}, std::string version = "1.0")
      : name_(std::move(name)), version_(std::move(version)), requires_(std::move(needs)) {}

  void GetAttribute(PackageAttribute key, Common::UString& text) override {
    switch (key) {
      case PackageAttribute::NAME: text = WidenBytes(name_); break;
      case PackageAttribute::VERSION: text = WidenBytes(version_); break;
      case PackageAttribute::RELEASE: text = WidenBytes("1"); break;
      case PackageAttribute::SUMMARY: text = WidenBytes(name_ + " summary"); break;
      // Clears the text so that a caller reusing one string does not see the previous attribute's
      // value.
      default: text.clear();
    }
  }
  // Each call allocates new dependencies and keeps no pointer to them, so releasing them is left
  // to the receiver. The counter lets a test see how often they were requested.
  void GetRequirements(std::vector<PackageDependency*>& requirements) override {
    ++requirementCalls;
    for (const std::string& name : requires_) requirements.push_back(new NameDependency(WidenBytes(name)));
  }
  uint64_t GetSize() override { return size; }
  // Appends, so names already in the caller's list survive.
  void GetObsoletes(std::vector<std::string>& names) override {
    names.insert(names.end(), obsoletes.begin(), obsoletes.end());
  }

  uint64_t size = 10;
  std::vector<std::string> obsoletes;
  int requirementCalls = 0;

 private:
  std::string name_;
  std::string version_;
  std::vector<std::string> requires_;
};

class FakeMethod : public InstallMethod {
 public:
  void Install(PackageImpl* package, rpmProgress*, const bool* noDeps) override {
    // A null noDeps counts as false, so the suffix appears only for an explicit true.
    calls.push_back("install " + Name(package) + (noDeps != nullptr && *noDeps ? " nodeps" : ""));
  }
  void Remove(PackageImpl* package) override {
    // Recorded before the failure check, so a removal that throws still shows up in calls.
    calls.push_back("remove " + Name(package));
    if (failing.count(Name(package)) != 0) {
      Error error;
      error.Format("rpm -e %s failed", Name(package).c_str());
      throw error;
    }
  }
  bool IsInstalled(const std::string& name) override {
    // Queries go to their own list, keeping calls limited to installs and removals.
    asked.push_back(name);
    return installed.count(name) != 0;
  }
  void Prepare() override {}

  static std::string Name(PackageImpl* package) {
    Common::UString name;
    package->GetName(name);
    return NarrowUnits(name);
  }

  std::set<std::string> installed;
  std::set<std::string> failing;
  std::vector<std::string> calls;
  std::vector<std::string> asked;
};

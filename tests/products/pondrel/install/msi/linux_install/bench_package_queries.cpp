// Three rounds of every question an install transaction asks of the sample
// agent's packages (attributes, full name, size, requirements, conflicts,
// obsoletes, the uninstall record's element), the packages made as the
// master list makes them: the rpm processes started and the time, beside one
// "rpm -qp --queryformat" over all the files, alternating.
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/xml/xml_tag.h"
#include "products/pondrel/install/msi/linux_install/package_rpm.h"
#include "tests/core/common/bench_support.h"
#include "tests/products/pondrel/install/msi/linux_install/forwarding_command_runner.h"

namespace {

// The rpm processes that the questions started.
int RpmProcesses(const ForwardingCommandRunner& runner) {
  int count = 0;
  for (const std::string& text : runner.texts) count += text.rfind("rpm ", 0) == 0 ? 1 : 0;
  return count;
}

std::vector<std::string> SamplePackages() {
  std::vector<std::string> files;
  if (DIR* dir = opendir(SAMPLE_AGENT_DIR)) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".rpm") == 0)
        files.push_back(std::string(SAMPLE_AGENT_DIR) + "/" + name);
    }
    closedir(dir);
  }
  return files;
}

// Every question, as the transaction, the progress window and the
// uninstall record ask them.
void AskEverything(PackageImpl& package) {
  Common::UString text;
  for (int key = 0; key < kPackageAttributeCount; ++key) package.GetAttribute(static_cast<PackageAttribute>(key), text);
  package.GetFullName(text);
  package.GetSize();
  std::vector<PackageDependency*> requirements;
  package.GetRequirements(requirements);
  DeleteDependencyList(requirements);
  std::vector<std::string> names;
  package.GetConflicts(names);
  package.GetObsoletes(names);
  package.ToXml();
}

}  // namespace

int main() {
  const std::vector<std::string> files = SamplePackages();
  if (files.empty()) {
    fprintf(stderr, "bench_package_queries: no sample packages in %s\n", SAMPLE_AGENT_DIR);
    return 1;
  }
  std::string command =
      "rpm -qp --queryformat "
      "'%{NAME}|%{SUMMARY}|%{DESCRIPTION}|%{VERSION}|%{RELEASE}|%{VENDOR}|%{SIZE}|[%{REQUIRENAME};]|"
      "[%{CONFLICTNAME};]|[%{OBSOLETENAME};]\\n'";
  for (const std::string& file : files) command += " " + ShellQuote(file);

  std::vector<double> ours, peer;
  int processes = 0;
  int status = 0;
  for (int round = 0; round < Bench::kMinimumRounds; ++round) {
    ForwardingCommandRunner runner;
    auto start = std::chrono::steady_clock::now();
    {
      auto queries = std::make_shared<RpmFileQueries>();
      std::vector<std::unique_ptr<PackageRPM>> packages;
      for (const std::string& file : files) packages.push_back(std::make_unique<PackageRPM>(file, false, queries));
      for (int pass = 0; pass < 3; ++pass) {
        for (auto& package : packages) AskEverything(*package);
      }
    }
    ours.push_back(Bench::Seconds(start));
    processes = RpmProcesses(runner);

    std::string output;
    start = std::chrono::steady_clock::now();
    status |= ::RunProcessCaptureOutput(output, command.c_str(), false, nullptr);
    peer.push_back(Bench::Seconds(start));
  }
  char what[160];
  std::snprintf(what, sizeof what, "package questions, three rounds of every one over %zu sample packages (%d rpm %s)",
                files.size(), processes, processes == 1 ? "process" : "processes");
  Bench::PrintTimes(what, status == 0 ? "one rpm -qp over all files" : "one rpm -qp over all files (rpm failed)", ours,
                    peer);
  return status == 0 ? 0 : 1;
}

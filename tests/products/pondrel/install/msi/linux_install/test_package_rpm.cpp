// RPM package files read with the real rpm: attributes, size and the lists
// as rpm prints them, each query run once per package, the file path quoted,
// and the requirement names adapted to the running system.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/linex/create_process.h"
#include "products/pondrel/install/msi/linux_install/package_rpm.h"
#include "tests/products/pondrel/install/msi/linux_install/fake_system_probe.h"
#include "tests/products/pondrel/install/msi/linux_install/forwarding_command_runner.h"

namespace {

const char kBashMajor[] = "echo ${BASH_VERSINFO[0]}";

// A private directory whose name needs quoting in a shell line (rpm itself
// takes no quote in a file name), removed with
// its content at the end.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/pkg rpm $(x);test.XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) abort();
    path_ = made;
  }
  ~Scratch() {
    std::string command = "rm -rf " + ShellQuote(path_);
    if (system(command.c_str()) != 0) perror("rm");
  }
  const std::string& Path() const { return path_; }
  // A copy of `source` in the directory.
  std::string Copy(const char* source, const std::string& name) const {
    std::string target = path_ + "/" + name;
    std::ifstream in(source, std::ios::binary);
    std::ofstream out(target, std::ios::binary);
    out << in.rdbuf();
    return target;
  }

 private:
  std::string path_;
};

// What rpm itself prints for the query, the oracle.
std::string RpmPrints(const std::string& file, const std::string& format) {
  std::string output;
  RunProcessCaptureOutput(output, ("rpm -qp " + ShellQuote(file) + " --queryformat " + ShellQuote(format)).c_str(),
                          false, nullptr);
  return output;
}

std::vector<std::string> Pieces(const std::string& list) {
  std::vector<std::string> pieces;
  std::stringstream stream(list);
  std::string piece;
  while (std::getline(stream, piece, ';')) pieces.push_back(piece);
  return pieces;
}

std::string Attribute(PackageImpl& package, PackageAttribute key) {
  Common::UString text;
  package.GetAttribute(key, text);
  std::string narrow;
  for (Common::UChar16 unit : text) {
    if (unit > 0x7F) return "<non-ASCII>";
    narrow.push_back(static_cast<char>(unit));
  }
  return narrow;
}

std::vector<std::string> RequirementNames(PackageImpl& package) {
  std::vector<PackageDependency*> requirements;
  package.GetRequirements(requirements);
  std::vector<std::string> names;
  for (PackageDependency* requirement : requirements) {
    Common::UString name;
    requirement->GetName(name);
    names.push_back(NarrowUnits(name));
  }
  DeleteDependencyList(requirements);
  return names;
}

TEST(PackageRPM, AnswersAsRpmPrintsThemEachQueryOnce) {
  Scratch scratch;
  const std::string file = scratch.Copy(FIXTURE_AGENT_RPM, "agent.rpm");
  FakeSystemProbe probe;
  ForwardingCommandRunner runner;
  PackageRPM package(file, false);

  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(Attribute(package, PackageAttribute::NAME), "fixture-agent");
    EXPECT_EQ(Attribute(package, PackageAttribute::SUMMARY), "Fixture agent package") << "U+00A0 reads as a blank";
    EXPECT_EQ(Attribute(package, PackageAttribute::VERSION), "1.2.3");
    EXPECT_EQ(Attribute(package, PackageAttribute::RELEASE), "4");
    EXPECT_EQ(Attribute(package, PackageAttribute::VENDOR), "Fixture Makers");
    EXPECT_EQ(Attribute(package, PackageAttribute::DESCRIPTION),
              "Fixture package fixture-agent for the package tests.");
    EXPECT_EQ(package.GetSize(), std::stoull(RpmPrints(file, "%{SIZE}")));
    EXPECT_EQ(package.GetSize(), 12345u);
    std::vector<std::string> names{"stale"};
    package.GetConflicts(names);
    EXPECT_EQ(names, Pieces(RpmPrints(file, "[%{CONFLICTNAME};]")));
    EXPECT_EQ(names, std::vector<std::string>{"old-fixture"});
    package.GetObsoletes(names);
    EXPECT_EQ(names, std::vector<std::string>{"legacy-fixture"});

    // rpm's requirements in its order, the kernel-module name adapted to the
    // probe's 3.10 kernel.
    std::vector<std::string> expected = Pieces(RpmPrints(file, "[%{REQUIRENAME};]"));
    std::replace(expected.begin(), expected.end(), std::string("trelmod_modules"), std::string("trelmod26_modules"));
    EXPECT_EQ(RequirementNames(package), expected);
    EXPECT_NE(std::find(expected.begin(), expected.end(), "dkms"), expected.end());
  }

  const std::string quoted = ShellQuote(file);
  EXPECT_NE(quoted, file);
  std::vector<std::string> expected;
  for (const char* tag : {"NAME", "SUMMARY", "VERSION", "RELEASE", "VENDOR", "DESCRIPTION", "SIZE"})
    expected.push_back("rpm -qp " + quoted + " --queryformat '%{" + tag + "}'");
  expected.push_back("rpm -qp " + quoted + " --queryformat '[%{CONFLICTNAME};]'");
  expected.push_back("rpm -qp " + quoted + " --queryformat '[%{OBSOLETENAME};]'");
  expected.push_back("rpm -qp " + quoted + " --queryformat '[%{REQUIRENAME};]'");
  // The "dkms" requirement's rule asks the shell whenever a requirement
  // object is made; that is no rpm process.
  std::vector<std::string> rpmTexts;
  for (const std::string& text : runner.texts)
    if (text != kBashMajor) rpmTexts.push_back(text);
  EXPECT_EQ(rpmTexts, expected);
}

TEST(PackageRPM, RequirementNamesFollowTheSystem) {
  struct Case {
    const char* release;
    std::optional<std::string> glibc;
    const char* bash;
    std::vector<std::string> adapted;  // dkms, trelmod_modules, zorvani-glibc (rpm's order) as read
  };
  const Case cases[] = {
      {"3.10.0", "2.36", "5\n", {"dkms", "trelmod26_modules", "zorvani-glibc"}},
      {"2.4.21", "2.36", "5\n", {"dkms", "trelmod_modules", "zorvani-glibc"}},
      {"3.10.0", std::nullopt, "2\n", {"dkms20", "trelmod26_modules", "zorvani-glibc-compat"}},
  };
  Scratch scratch;
  const std::string file = scratch.Copy(FIXTURE_AGENT_RPM, "agent.rpm");
  for (const Case& c : cases) {
    FakeSystemProbe probe;
    probe.release = c.release;
    probe.glibc = c.glibc;
    ForwardingCommandRunner runner;
    runner.Answer(kBashMajor, c.bash);
    PackageRPM package(file, false);
    std::vector<std::string> names = RequirementNames(package);
    std::vector<std::string> ours;
    for (const std::string& name : names)
      if (name.rfind("rpmlib(", 0) != 0) ours.push_back(name);
    EXPECT_EQ(ours, c.adapted) << c.release;
  }
}

TEST(PackageRPM, PlainPackageHasEmptyListsAndAnUnreadableFileAnswersNothing) {
  Scratch scratch;
  FakeSystemProbe probe;
  PackageRPM plain(scratch.Copy(FIXTURE_PLAIN_RPM, "plain.rpm"), false);
  std::vector<std::string> names{"stale"};
  plain.GetConflicts(names);
  EXPECT_TRUE(names.empty());
  plain.GetObsoletes(names);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(plain.GetSize(), 100u);

  PackageRPM missing(scratch.Path() + "/missing.rpm", false);
  EXPECT_EQ(Attribute(missing, PackageAttribute::NAME), "");
  EXPECT_EQ(missing.GetSize(), 0u);
  EXPECT_TRUE(RequirementNames(missing).empty());
  EXPECT_TRUE(missing.IsPackageFile());
  EXPECT_EQ(missing.GetInstallName(), scratch.Path() + "/missing.rpm");
}

TEST(PackageRPM, OwnedFileGoesWithThePackage) {
  Scratch scratch;
  const std::string owned = scratch.Copy(FIXTURE_PLAIN_RPM, "owned.rpm");
  const std::string kept = scratch.Copy(FIXTURE_PLAIN_RPM, "kept.rpm");
  delete new PackageRPM(owned, true);
  delete new PackageRPM(kept, false);
  EXPECT_NE(access(owned.c_str(), F_OK), 0);
  EXPECT_EQ(access(kept.c_str(), F_OK), 0);
}

TEST(PackageRPM, SplitSemicolonList) {
  struct Case {
    const char* output;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"", {}}, {"a", {}}, {"a;", {"a"}}, {"a;;b;", {"a", "", "b"}}, {"a;b", {"a"}}, {"x;x;", {"x", "x"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> values{"stale"};
    SplitSemicolonList(c.output, values);
    EXPECT_EQ(values, c.values) << c.output;
  }
}

}  // namespace

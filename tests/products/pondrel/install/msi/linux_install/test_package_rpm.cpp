// RPM package files read with the real rpm: attributes, size and the lists
// as rpm prints them, one rpm run for every question about a package or a
// whole list of them, each answer byte for byte that of a query of its tag
// alone, the file path quoted, and the requirement names adapted to the
// running system.
#include <dirent.h>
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
#include "tests/core/common/temp_base.h"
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
    std::string pattern = TempBase() + "/pkg rpm $(x);test.XXXXXX";
    const char* made = mkdtemp(pattern.data());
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

  // One rpm run answered every question; the "dkms" requirement's rule asks
  // the shell whenever a requirement object is made, which is no rpm process.
  EXPECT_NE(ShellQuote(file), file);
  std::vector<std::string> rpmTexts;
  for (const std::string& text : runner.texts)
    if (text != kBashMajor) rpmTexts.push_back(text);
  EXPECT_EQ(rpmTexts, std::vector<std::string>{RpmCombinedQueryCommand({file})});
}

// Every answer of the combined query against what a query of that tag alone
// prints (rpm as the oracle, the path quoted for the shell).
void ExpectSingleTagOutputs(RpmFileQueries& queries, const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    const RpmFileAnswers& answers = queries.Answers(file);
    for (int index = 0; index < kRpmTagCount; ++index) {
      const auto tag = static_cast<RpmTag>(index);
      const std::string name = RpmTagName(tag);
      const std::string format = tag >= kFirstRpmListTag ? "[%{" + name + "};]" : "%{" + name + "}";
      EXPECT_EQ(answers[tag], RpmPrints(file, format)) << file << " " << name;
    }
  }
}

int RpmRuns(const ForwardingCommandRunner& runner) {
  int runs = 0;
  for (const std::string& text : runner.texts) runs += text.rfind("rpm ", 0) == 0 ? 1 : 0;
  return runs;
}

TEST(PackageRPM, OneQueryOfAllFilesAnswersAsEachTagAlone) {
  Scratch scratch;
  std::vector<std::string> files = {scratch.Copy(FIXTURE_AGENT_RPM, "agent.rpm"),
                                    scratch.Copy(FIXTURE_PLAIN_RPM, "plain.rpm"),
                                    scratch.Copy(FIXTURE_ODD_RPM, "odd.rpm")};
  if (DIR* dir = opendir(SAMPLE_AGENT_DIR)) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".rpm") == 0)
        files.push_back(std::string(SAMPLE_AGENT_DIR) + "/" + name);
    }
    closedir(dir);
  }
  ASSERT_GT(files.size(), 3u);
  FakeSystemProbe probe;
  ForwardingCommandRunner runner;
  auto queries = std::make_shared<RpmFileQueries>();
  std::vector<std::unique_ptr<PackageRPM>> packages;
  for (const std::string& file : files) packages.push_back(std::make_unique<PackageRPM>(file, false, queries));
  packages.back()->GetSize();
  for (auto& package : packages) {
    Common::UString text;
    package->GetAttribute(PackageAttribute::NAME, text);
    std::vector<std::string> names;
    package->GetConflicts(names);
  }
  EXPECT_EQ(RpmRuns(runner), 1);
  ExpectSingleTagOutputs(*queries, files);

  // The texts as the package gives them: quotes, separators and control
  // bytes kept, the no-break space a blank, no vendor "(none)".
  PackageRPM& odd = *packages[2];
  EXPECT_EQ(Attribute(odd, PackageAttribute::SUMMARY), "It's \"odd\"; a|b \\ 50% off now\v\f\x1f!");
  EXPECT_EQ(Attribute(odd, PackageAttribute::VENDOR), "(none)");
  EXPECT_EQ(Attribute(odd, PackageAttribute::DESCRIPTION),
            "First line with 'single' and \"double\" quotes;\nsecond line\vwith a vertical tab, a form feed\f and | "
            "bars.");
  std::vector<std::string> ours;
  for (const std::string& name : RequirementNames(odd))
    if (name.rfind("rpmlib(", 0) != 0) ours.push_back(name);
  EXPECT_EQ(ours, (std::vector<std::string>{"back\\slash", "odd'name", "semi", "colon"}));
}

// rpm reads a file argument holding a quote once more by its own quoting
// and pattern rules: a folder named with a quote and any white space still
// reaches the file itself.
TEST(PackageRPM, FileInAFolderNamedWithAQuoteAndWhiteSpaceIsRead) {
  Scratch scratch;
  for (const char* folder : {"it's 1", "tab\t's", "line\n's", "it's  two\v\f\r"}) {
    SCOPED_TRACE(folder);
    const std::string directory = scratch.Path() + "/" + folder;
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    const std::string file = scratch.Copy(FIXTURE_AGENT_RPM, std::string(folder) + "/agent.rpm");
    FakeSystemProbe probe;
    ForwardingCommandRunner runner;
    PackageRPM package(file, false);
    EXPECT_EQ(Attribute(package, PackageAttribute::NAME), "fixture-agent");
  }
}

TEST(PackageRPM, FilesRpmCannotReadAnswerAsTheirSingleQueries) {
  Scratch scratch;
  const std::string agent = scratch.Copy(FIXTURE_AGENT_RPM, "agent.rpm");
  const std::string text = scratch.Copy(FIXTURE_AGENT_RPM, "text.rpm");
  std::ofstream(text) << FIXTURE_AGENT_RPM << "\n";  // rpm reads a text file as a list of packages
  const std::string cut = scratch.Copy(FIXTURE_AGENT_RPM, "cut.rpm");
  ASSERT_EQ(truncate(cut.c_str(), 200), 0);  // the lead, then nothing rpm can read
  const std::vector<std::string> files = {agent, text, cut, scratch.Path() + "/missing.rpm",
                                          scratch.Copy(FIXTURE_PLAIN_RPM, "plain*.rpm")};
  FakeSystemProbe probe;
  auto queries = std::make_shared<RpmFileQueries>();
  for (const std::string& file : files) queries->Add(file);
  ExpectSingleTagOutputs(*queries, files);
  EXPECT_EQ(queries->Answers(text)[RpmTag::NAME], "fixture-agent");
  EXPECT_EQ(queries->Answers(cut)[RpmTag::NAME], "");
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

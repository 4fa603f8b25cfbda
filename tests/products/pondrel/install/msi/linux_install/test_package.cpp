// The package model: name rewrites of requirements against the probe and
// the recorded shell, described packages and their XML round trip, and the
// dotted version comparison.
#include <gtest/gtest.h>

#include <optional>

#include "core/xml/xml_tag.h"
#include "products/pondrel/install/msi/linux_install/package.h"
#include "tests/products/pondrel/install/msi/linux_install/fake_system_probe.h"
#include "tests/products/pondrel/install/msi/linux_install/recording_command_runner.h"

namespace {

// The runner's answer is tied to this exact command text, so it has to match what the dkms rule
// sends.
const char kBashMajor[] = "echo ${BASH_VERSINFO[0]}";

Common::UString W(const std::string& text) { return WidenBytes(text); }

// Goes through the base class, the way package lists use dependencies, and so shows the name after
// the rewrite.
std::string NameOf(PackageDependency& dependency) {
  Common::UString name;
  dependency.GetName(name);
  return NarrowUnits(name);
}

TEST(NameDependency, RewritesNamesForTheRunningSystem) {
  struct Case {
    const char* name;
    const char* release;               // "" : uname fails
    std::optional<std::string> glibc;  // none: unknown
    const char* bash;                  // what the shell prints for its major version
    const char* expected;
  };
  // For trelmod_modules being newer than 2.6 is not enough: 10.0 keeps the plain name, as do a
  // lone "2" and a failed uname. For zorvani-glibc an unknown version counts as old, and 2.3 is
  // older than 2.3.2 and gets the compat name, while 2.3.2 itself does not. An empty answer from
  // the shell leaves dkms as it is.
  const Case cases[] = {
      {"trelmod_modules", "3.10.0", "2.36", "5\n", "trelmod26_modules"},
      {"trelmod_modules", "2.6.32-754.el6.x86_64", "2.36", "5\n", "trelmod26_modules"},
      {"trelmod_modules", "2.4.21", "2.36", "5\n", "trelmod_modules"},
      {"trelmod_modules", "10.0", "2.36", "5\n", "trelmod_modules"},
      {"trelmod_modules", "2", "2.36", "5\n", "trelmod_modules"},
      {"trelmod_modules", "", "2.36", "5\n", "trelmod_modules"},
      {"Trelmod_modules", "3.10.0", "2.36", "5\n", "Trelmod_modules"},
      {"dkms", "3.10.0", "2.36", "2\n", "dkms20"},
      {"dkms", "3.10.0", "2.36", "1\n", "dkms20"},
      {"dkms", "3.10.0", "2.36", "5\n", "dkms"},
      {"dkms", "3.10.0", "2.36", "4\n", "dkms"},
      {"dkms", "3.10.0", "2.36", "", "dkms"},
      {"zorvani-glibc", "3.10.0", std::nullopt, "5\n", "zorvani-glibc-compat"},
      {"zorvani-glibc", "3.10.0", "2.3", "5\n", "zorvani-glibc-compat"},
      {"zorvani-glibc", "3.10.0", "2.3.2", "5\n", "zorvani-glibc"},
      {"zorvani-glibc", "3.10.0", "2.36", "5\n", "zorvani-glibc"},
  };
  for (const Case& c : cases) {
    // Neither the probe nor the runner is passed on, yet the dependency's answers come from them.
    // They must therefore exist before the dependency is made. New ones for each case also start
    // the count of commands at zero.
    FakeSystemProbe probe;
    probe.release = c.release;
    probe.glibc = c.glibc;
    RecordingCommandRunner runner;
    runner.Answer(kBashMajor, c.bash);
    NameDependency dependency(W(c.name));
    EXPECT_EQ(NameOf(dependency), c.expected) << c.name << " on " << c.release;
    // Only the dkms rule asks the shell.
    EXPECT_EQ(runner.commands.size(), std::string(c.name) == "dkms" ? 1u : 0u) << c.name;
  }
}

TEST(NameDependency, CloneKeepsTheAdaptedNameWithoutAskingAgain) {
  struct Case {
    const char* bash;
    const char* expected;
  };
  // Both outcomes are needed: with "5" the name stays "dkms", so a clone that applied the rule
  // again would be noticed only by a second command.
  for (const Case& c : {Case{"2\n", "dkms20"}, Case{"5\n", "dkms"}}) {
    FakeSystemProbe probe;
    RecordingCommandRunner runner;
    runner.Answer(kBashMajor, c.bash);
    NameDependency dependency(W("dkms"));
    std::unique_ptr<PackageDependency> copy(dependency.Clone());
    std::unique_ptr<PackageDependency> copyOfCopy(copy->Clone());
    EXPECT_EQ(NameOf(*copyOfCopy), c.expected);
    // Three objects exist by now, and the shell was asked once for all of them.
    EXPECT_EQ(runner.commands.size(), 1u) << c.bash;
    std::unique_ptr<xml_tag> element = copyOfCopy->ToXml();
    EXPECT_EQ(element->Name, "dependency");
    // The fallback "?" would appear if the attribute were missing.
    EXPECT_EQ(element->getStringA("name", "?"), c.expected);
  }
}

TEST(PackageDescr, ReadsNameVersionReleaseAndDependencies) {
  FakeSystemProbe probe;
  RecordingCommandRunner runner;
  // The version is left out on purpose; the full name then joins only name and release.
  xml_tag element("package");
  element.setString("name", W("MorvantideAgent"));
  element.setString("release", W("3"));
  for (const char* name : {"glibc", "", "trelmod_modules"}) {
    auto dependency = std::make_unique<xml_tag>("dependency");
    // The empty entry becomes a dependency element without a name attribute, which must give no
    // requirement.
    if (*name != '\0') dependency->setString("name", W(name));
    element.insertChild(element.Text.size(), std::move(dependency));
  }
  element.insertChild(element.Text.size(), std::make_unique<xml_tag>("other"));

  std::unique_ptr<PackageImpl> package = CreatePackageDescr(element);
  Common::UString text;
  package->GetFullName(text);
  EXPECT_EQ(NarrowUnits(text), "MorvantideAgent-3");
  package->GetSummary(text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(package->GetSize(), 0u);
  // A described package has no file behind it, hence no install name and a size of 0.
  EXPECT_EQ(package->GetInstallName(), nullptr);
  EXPECT_FALSE(package->IsPackageFile());
  EXPECT_EQ(package->processed, 0);

  // The list is filled with raw pointers that the caller owns. DeleteDependencyList frees them and
  // also empties the vector, which allows it to be used again further down.
  std::vector<PackageDependency*> requirements;
  package->GetRequirements(requirements);
  ASSERT_EQ(requirements.size(), 2u) << "the nameless dependency gives none";
  EXPECT_EQ(NameOf(*requirements[0]), "glibc");
  EXPECT_EQ(NameOf(*requirements[1]), "trelmod26_modules");

  // Matching is exact, case included.
  xml_tag upper("package");
  upper.setString("name", W("Glibc"));
  xml_tag lower("package");
  lower.setString("name", W("glibc"));
  // The first requirement is "glibc", so a package called "Glibc" does not satisfy it.
  EXPECT_FALSE(requirements[0]->Matches(CreatePackageDescr(upper).get()));
  EXPECT_TRUE(requirements[0]->Matches(CreatePackageDescr(lower).get()));
  DeleteDependencyList(requirements);
  EXPECT_TRUE(requirements.empty());

  // Written and read back: the same package.
  std::unique_ptr<xml_tag> written = package->ToXml();
  EXPECT_EQ(written->getStringA("version", "?"), "") << "set even when empty";
  std::unique_ptr<PackageImpl> again = CreatePackageDescr(*written);
  again->GetFullName(text);
  EXPECT_EQ(NarrowUnits(text), "MorvantideAgent-3");
  again->GetRequirements(requirements);
  ASSERT_EQ(requirements.size(), 2u);
  // The rewritten name survives the round trip and is not rewritten a second time.
  EXPECT_EQ(NameOf(*requirements[1]), "trelmod26_modules");
  DeleteDependencyList(requirements);
}

TEST(PackageDescr, FullNameLeavesOutEmptyParts) {
  struct Case {
    const char* version;
    const char* release;
    const char* expected;
  };
  // An empty part takes its dash with it: an empty version and release "3" give "a-3", not "a--3".
  for (const Case& c :
       {Case{"", "3", "a-3"}, Case{"", "", "a"}, Case{"1.2", "", "a-1.2"}, Case{"1.2", "3", "a-1.2-3"}}) {
    xml_tag element("package");
    element.setString("name", W("a"));
    element.setString("version", W(c.version));
    element.setString("release", W(c.release));
    Common::UString text;
    CreatePackageDescr(element)->GetFullName(text);
    EXPECT_EQ(NarrowUnits(text), c.expected);
  }
}

TEST(VersionStrings, ParseVersionPartsSkipsEmptyParts) {
  struct Case {
    const char* text;
    std::vector<int32_t> parts;
  };
  // Only dots separate parts, and each part is read as far as it is a number: "0-1160" gives 0,
  // and so do "el7" and "x86_64". A leading blank and a minus sign are accepted, and a number too
  // large is held at INT32_MAX.
  const Case cases[] = {
      {"3.10.0-1160.el7.x86_64", {3, 10, 0, 0, 0}},
      {"", {}},
      {".1..2.", {1, 2}},
      {"2.6", {2, 6}},
      {" 7.-3.x", {7, -3, 0}},
      {"99999999999.1", {INT32_MAX, 1}},
  };
  for (const Case& c : cases) {
    // The 42 shows that old contents are dropped; for the empty text the result must be an empty
    // vector.
    std::vector<int32_t> parts{42};
    ParseVersionParts(c.text, parts);
    EXPECT_EQ(parts, c.parts) << c.text;
  }
}

TEST(VersionStrings, CompareVersionStrings) {
  struct Case {
    int condition;
    const char* left;
    const char* right;
    bool expected;
  };
  // Parts are compared as numbers from the left, and when one side runs out first it is the lower
  // one: "2.6" is lower than "2.6.0" and not equal to it, and "" is lower than "0". Conditions
  // that are none of the known ones, such as 0 and 6, are false for whatever versions they are
  // given.
  const Case cases[] = {
      {kVersionLowerOrEqual, "2.17", "2.17", true},
      {kVersionLower, "2.17", "2.17", false},
      {kVersionLower, "2.3", "2.3.2", true},
      {kVersionEqual, "1..2", "1.2", true},
      {kVersionLower, "2.6", "2.6.0", true},
      {kVersionEqual, "2.6", "2.6.0", false},
      {kVersionBiggerOrEqual, "3.10.0-1160", "2.6", true},
      {kVersionBiggerOrEqual, "2.4.21", "2.6", false},
      {kVersionBigger, "2.6.1", "2.6", true},
      {kVersionBigger, "2.6", "2.6", false},
      {kVersionLower, "", "0", true},
      {kVersionEqual, "", "", true},
      {kVersionLower, "", "", false},
      {0, "1", "1", false},
      {6, "1", "2", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareVersionStrings(c.condition, c.left, c.right), c.expected)
        << c.condition << " " << c.left << " " << c.right;
}

TEST(VersionStrings, IsGlibcOlderThanAsksTheProbe) {
  FakeSystemProbe probe;
  // An unknown version counts as older than the one asked about.
  probe.glibc = std::nullopt;
  EXPECT_TRUE(IsGlibcOlderThan("2.3.2"));
  // Changing the probe between calls also shows that the answer is not remembered here. 2.36 is
  // newer than 2.3.2 because 36 is more than 3.
  probe.glibc = "2.36";
  EXPECT_FALSE(IsGlibcOlderThan("2.3.2"));
  probe.glibc = "2.2.5";
  EXPECT_TRUE(IsGlibcOlderThan("2.3.2"));
}

}  // namespace

// Feature sets from an "install.xml" over a master list of fixture RPMs, and
// whether each feature may be installed in a run.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common/text_conversion.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/package_rpm.h"
#include "products/pondrel/install/msi/linux_install/package_set_manager.h"
#include "products/pondrel/install/msi/linux_install/version_state.h"
#include "tests/products/pondrel/install/msi/linux_install/xml_text.h"

namespace {

std::string Utf8(const Common::UString& text) {
  std::string out;
  Utf16ToUtf8(out, text.c_str(), text.size());
  return out;
}

// Gives every test a fresh master list, since gtest builds a new fixture object and runs SetUp for
// each TEST_F. The list holds the two packages that the feature_def names below resolve against,
// so a feature naming anything else fails to load.
class PackageSets : public ::testing::Test {
 protected:
  void SetUp() override {
    // With false the package does not own its file, so the shared fixture RPMs stay on disk when
    // the package objects are deleted.
    master_.packages.push_back(new PackageRPM(FIXTURE_AGENT_RPM, false));
    master_.packages.push_back(new PackageRPM(FIXTURE_PLAIN_RPM, false));
  }

  // Keeps the order of set.packages, so the comparisons below check the order of packages in a set
  // as well as which ones it has.
  std::vector<std::string> Names(const PackageSet& set) {
    std::vector<std::string> names;
    for (PackageImpl* package : set.packages) {
      Common::UString name;
      package->GetName(name);
      names.push_back(Utf8(name));
    }
    return names;
  }

  PackageManager master_;
};

// Three features: one with nothing but a name, one with every setting given, and one that repeats
// the first name with a level that is no number. The repeated name is deliberate, as lookup by id
// and the list of optional ids treat duplicates differently.
const char kInstallXml[] =
    "<install><product_short>Fixture</product_short>"
    "<feature_def name=\"fixture-agent\"/>"
    "<feature_def name=\"fixture-plain\" display=\"Plain one\" level=\"7\" basefeature=\"1\" agent_license=\"x\">"
    "<title>T</title><description>not read</description><package name=\"fixture-agent\"/>"
    "<reg-value><root>LOCAL_MACHINE</root><key>SOFTWARE\\Zorvani\\F</key><name>a</name></reg-value>"
    "<reg-value><root>CURRENT_USER</root><key>K</key></reg-value></feature_def>"
    "<feature_def name=\"fixture-agent\" level=\"abc\" basefeature=\"0\"/>"
    "</install>";

TEST_F(PackageSets, SetsFromTheDocument) {
  xml_document root = ParseXmlText(kInstallXml);
  ASSERT_NE(root, nullptr);
  PackageSetManager manager(master_);
  manager.Load(*root);
  ASSERT_EQ(manager.Sets().size(), 3u);

  // Without a package element the id itself names the one package, whose summary and description
  // become the texts of the set. A missing level gives 100 and a missing basefeature gives an
  // optional set.
  const PackageSet& only = *manager.Sets()[0];
  EXPECT_EQ(only.id, "fixture-agent");
  EXPECT_EQ(Names(only), (std::vector<std::string>{"fixture-agent"}));
  EXPECT_EQ(Utf8(only.displayName), "Fixture agent package");
  EXPECT_EQ(Utf8(only.description), "Fixture package fixture-agent for the package tests.");
  EXPECT_EQ(only.level, 100u);
  EXPECT_FALSE(only.base);
  EXPECT_TRUE(only.registryEntries.empty());

  // The listed package comes first and the one named by the id follows it. The display attribute
  // wins over both the title element and the package summary, while the description still comes
  // from the package of the id.
  const PackageSet& full = *manager.Sets()[1];
  EXPECT_EQ(Names(full), (std::vector<std::string>{"fixture-agent", "fixture-plain"}));
  EXPECT_EQ(Utf8(full.displayName), "Plain one");
  EXPECT_EQ(Utf8(full.description), "Fixture package fixture-plain for the package tests.");
  EXPECT_EQ(full.level, 7u);
  EXPECT_TRUE(full.base);
  ASSERT_EQ(full.registryEntries.size(), 2u);
  EXPECT_EQ(Utf8(full.registryEntries[0]->name), "a");
  EXPECT_EQ(Utf8(full.registryEntries[1]->root), "CURRENT_USER");

  // The default of 100 is for an absent level only; "abc" is present and reads as 0.
  EXPECT_EQ(manager.Sets()[2]->level, 0u);  // not a number

  // Of the two sets called fixture-agent the first in document order is found, and the match is
  // case-sensitive.
  EXPECT_EQ(manager.FindSet("fixture-plain"), manager.Sets()[1].get());
  EXPECT_EQ(manager.FindSet("fixture-agent"), manager.Sets()[0].get());
  EXPECT_EQ(manager.FindSet("Fixture-Plain"), nullptr);
  // The stale entry must vanish, as the call replaces the content of the vector. The base set
  // fixture-plain is left out, basefeature "0" counts as optional, and the duplicate id is listed
  // twice.
  std::vector<std::string> ids = {"stale"};
  manager.GetOptionalSetIds(ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"fixture-agent", "fixture-agent"}));
}

// The two refusals differ in type: a feature without a name is an InternalError, one whose package
// is not in the master list a FatalError. An exception of another type passes the catch and fails
// the test.
TEST_F(PackageSets, FeaturesWithoutIdOrPackageAreRefused) {
  {
    xml_document root = ParseXmlText("<install><feature_def display=\"x\"/></install>");
    PackageSetManager manager(master_);
    try {
      manager.Load(*root);
      ADD_FAILURE() << "no error";
    } catch (const InternalError& error) {
      EXPECT_NE(std::string(error.descr).find("package-set id not specified"), std::string::npos) << error.descr;
    }
  }
  {
    xml_document root = ParseXmlText("<install><feature_def name=\"fixture-missing\"/></install>");
    PackageSetManager manager(master_);
    try {
      manager.Load(*root);
      ADD_FAILURE() << "no error";
    } catch (const FatalError& error) {
      EXPECT_STREQ(error.descr, "Cannot find package fixture-missing.");
    }
  }
}

TEST(FeatureAvailability, VersionStateHostAndFiles) {
  // The file's presence would make VudireZavezOrerivo available on a fresh install, so the case
  // expecting false holds only on a machine without it.
  if (access("/etc/oratab", F_OK) == 0) GTEST_SKIP() << "this machine has /etc/oratab";
  const ProductVersion current{DRAVEL_CLOUD, 12, 5, 22750};
  const VersionState fresh({DRAVEL_NONE, 0, 0, 0}, {}, current, 0);
  const VersionState upgrade({DRAVEL_CLOUD, 12, 0, 1}, {"MorvantideAgent", "VudireZavezOrerivo"}, current, 0);
  const VersionState agentOnly({DRAVEL_CLOUD, 12, 0, 1}, {"MorvantideAgent"}, current, 0);
  struct Case {
    const char* id;
    // A reference, so the states above must outlive the table.
    const VersionState& state;
    bool available;
  };
  const Case cases[] = {
      {"MorvantideAgent", fresh, true},
      {"MorvantideAgent", agentOnly, true},
      {"VudireZavezOrerivo", agentOnly, false},  // not allowed, whatever else holds
      {"VudireZavezOrerivo", fresh, false},      // fresh and no /etc/oratab
      {"VudireZavezOrerivo", upgrade, true},     // an upgrade needs no file
      {"ZivezIdeROD", fresh, false},             // not on Virtuozzo
      {"ZivezIdeROD", agentOnly, false},         // allowed over 12.0, still not on Virtuozzo
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(IsFeatureAvailable(c.id, c.state), c.available);
  }
}

}  // namespace

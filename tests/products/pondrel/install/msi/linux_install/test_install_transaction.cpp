// The install transaction: requirement order and checks on install, the
// removal order and its failures, the packages of other products, the
// record form and the predicates over the list.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/xml/xml_tag.h"
#include "products/pondrel/install/msi/linux_install/custom_file.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_transaction.h"
#include "products/pondrel/install/msi/linux_install/installer.h"
#include "products/pondrel/install/msi/linux_install/other_products.h"
#include "products/pondrel/install/msi/linux_install/progress_window.h"
#include "products/pondrel/install/msi/linux_install/uninstall_record.h"
#include "tests/core/common/temp_base.h"
#include "tests/products/pondrel/install/msi/linux_install/log_capture.h"
#include "tests/products/pondrel/install/msi/linux_install/recording_command_runner.h"
#include "tests/products/pondrel/install/msi/linux_install/transaction_fakes.h"

namespace {

// Tests set up a master list of known packages and a transaction that lists some of them, then
// compare the calls that reached the fake method with the expected order. A package left out of
// the transaction can still be found through the master list as a provider.
class Transaction : public ::testing::Test {
 protected:
  Transaction()
      : master(std::make_shared<PackageManager>()),
        method(std::make_shared<FakeMethod>()),
        transaction(master, method) {}

  // A package of the master list, listed in the transaction when `listed`.
  FakePackage* Add(const std::string& name, std::vector<std::string> needs = {}, bool listed = true) {
    auto* package = new FakePackage(name, std::move(needs));
    master->packages.push_back(package);
    if (listed) transaction.AddPackage(package);
    return package;
  }

  // Reads the list as it stands now, so it shows the effect of sorting, of added providers and of
  // exclusions.
  std::vector<std::string> Order() const {
    std::vector<std::string> names;
    for (PackageImpl* package : transaction.packages.packages) names.push_back(FakeMethod::Name(package));
    return names;
  }

  // Declared first, so it is in place before the other members are built and is destroyed after
  // them.
  RecordingCommandRunner runner;  // requirement names never ask the shell
  std::shared_ptr<PackageManager> master;
  std::shared_ptr<FakeMethod> method;
  // Has to stay below master and method: members are built in the order of their declaration, and
  // the constructor passes both of them on.
  InstallTransaction transaction;
};

using Names = std::vector<std::string>;

std::string Scratch(const char* tag) {
  std::string dir = TempBase() + "/tx-" + tag + "-XXXXXX";
  // mkdtemp fills in the X characters within the string's own buffer and returns a pointer to it.
  // The return value copies the text before the local string is gone. The caller removes the
  // directory.
  return mkdtemp(dir.data());
}

}  // namespace

TEST_F(Transaction, ProvidersAreInstalledBeforeThePackagesThatNeedThem) {
  Add("A", {"B"});
  Add("B", {"C"});
  Add("C");
  transaction.Install();
  // A is first in the list but needs B, which needs C, so the walk goes down to C before it hands
  // over anything.
  EXPECT_EQ(method->calls, (Names{"install C", "install B", "install A"}));
  // A requirement that a listed package provides is settled within the transaction and never
  // reaches the method.
  EXPECT_TRUE(method->asked.empty());
  // Processed packages are never handed over again.
  transaction.Install();
  EXPECT_EQ(method->calls.size(), 3u);
}

TEST_F(Transaction, EachPackageStartsOnTheProgressSink) {
  struct Sink : rpmProgress {
    void StartPackage(std::uint64_t size, const char* name, const char* summary) override {
      started += std::string(name) + " " + std::to_string(size) + " " + summary + ";";
    }
    void Progress(std::uint64_t, std::uint64_t) override {}
    std::string started;
  } sink;
  Add("A", {"B"});
  Add("B");
  // The transaction keeps just the address of this local object, so the sink has to live until
  // Install has returned.
  transaction.progress = &sink;
  transaction.Install();
  EXPECT_EQ(sink.started, "B-1.0-1 10 B summary;A-1.0-1 10 A summary;");
}

TEST_F(Transaction, RequirementsOutsideTheListAreAskedOfTheMethod) {
  Add("A", {"rpmlib(CompressedFileNames)", "xrpmlib", "libq.so.1"});
  method->installed = {"xrpmlib", "libq.so.1()(64bit)"};
  transaction.Install();
  // The "rpmlib(...)" requirement is a feature of rpm itself and is not asked about. "xrpmlib" is
  // asked, so containing the word is not enough to be passed over. "libq.so.1" is asked as it
  // stands first, and after a "no" once more with the 64-bit suffix, which is found.
  EXPECT_EQ(method->asked, (Names{"xrpmlib", "libq.so.1", "libq.so.1()(64bit)"}));
  // The package goes out with the "nodeps" mark here, unlike packages whose requirements are all
  // met from the list.
  EXPECT_EQ(method->calls, (Names{"install A nodeps"}));
}

TEST_F(Transaction, AMissingRequirementStopsTheInstall) {
  Add("Z");
  Add("A", {"libq.so.1"});
  Add("B");
  try {
    transaction.Install();
    FAIL() << "no error";
  } catch (const FatalError& error) {
    // The message names the form that was asked last, the one with the 64-bit suffix, and not the
    // name as the package states it.
    EXPECT_STREQ(error.descr, "Cannot install the A package because libq.so.1()(64bit) is not installed.");
  }
  // Z was handed over before the failure and is not taken back by Install, while B, listed after
  // A, is never tried. A caller has to expect a partly installed list.
  EXPECT_EQ(method->calls, (Names{"install Z"}));
}

TEST_F(Transaction, ARequirementCycleInstallsEachPackageOnce) {
  Add("A", {"B"});
  Add("B", {"A"});
  transaction.Install();
  // The walk starts at A and goes to B, whose need for A leads back to a package already being
  // handled. That need is passed over, so B is installed first and the recursion ends.
  EXPECT_EQ(method->calls, (Names{"install B", "install A"}));
}

TEST_F(Transaction, CheckDependenciesAppendsProvidersFromTheMasterList) {
  Add("A", {"B", "nobody"});
  Add("B", {"C"}, false);
  Add("C", {}, false);
  PackageList added;
  // Packages appended on the way are examined too: B comes in for A, and C then comes in for B.
  // The requirement "nobody" has no provider and raises no error at this stage.
  transaction.CheckDependencies(&added);
  EXPECT_EQ(Order(), (Names{"A", "B", "C"}));
  // Only the two appended packages are reported, not A, which was listed from the start.
  EXPECT_EQ(added.packages.size(), 2u);
}

// This is the reverse of the install order and suits removal, where a package has to go before the
// ones it depends on. Both starting orders must end as A, B.
TEST_F(Transaction, SortPutsEachPackageBeforeWhatItRequires) {
  struct Case {
    Names list;
    Names sorted;
  } cases[] = {{{"A", "B"}, {"A", "B"}}, {{"B", "A"}, {"A", "B"}}};
  for (const Case& c : cases) {
    // A fresh master list for each case keeps the packages of the previous case from being found
    // as providers.
    auto local = std::make_shared<PackageManager>();
    InstallTransaction t(local, method);
    for (const std::string& name : c.list) {
      auto* package = new FakePackage(name, name == "A" ? Names{"B"} : Names{});
      local->packages.push_back(package);
      t.AddPackage(package);
    }
    t.SortPackageList();
    Names order;
    for (PackageImpl* package : t.packages.packages) order.push_back(FakeMethod::Name(package));
    EXPECT_EQ(order, c.sorted);
  }
}

TEST_F(Transaction, SortOfACycleGivesUpAfterNTimesNPlusOneSteps) {
  FakePackage* a = Add("A", {"B"});
  FakePackage* b = Add("B", {"A"});
  testing::internal::CaptureStderr();
  transaction.SortPackageList();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Assertion failed: !\"Cycle dependency found in package-list!\""), std::string::npos) << err;
  // With two packages the limit is 2 * 2 + 1 = 5 looks at requirements. The assertion is only
  // printed, so the sort returns and the program goes on with the list it has.
  EXPECT_EQ(a->requirementCalls + b->requirementCalls, 5);
}

TEST_F(Transaction, RemovalSkipsAFailingSharedPackageOnly) {
  Add("dkms");
  Add("X");
  method->failing = {"dkms"};
  LogCapture log;
  transaction.Remove();
  // X is still removed after dkms has failed: a shared package may be needed by others on the
  // machine, so its failure is logged and not thrown.
  EXPECT_EQ(method->calls, (Names{"remove dkms", "remove X"}));
  EXPECT_NE(log.Text().find("Removal of shared package 'dkms-1.0-1' is skipped: rpm -e dkms failed."),
            std::string::npos)
      << log.Text();
}

TEST_F(Transaction, AnyOtherRemovalFailureStopsEverything) {
  std::string dir = Scratch("stop");
  // The file has to exist beforehand, otherwise its presence at the end would prove nothing.
  std::ofstream(dir + "/kept").put('x');
  Add("X");
  PackageImpl* y = Add("Y");
  transaction.customFiles.push_back(
      std::make_unique<CustomFile>(Processor::String(dir.c_str()), Processor::String("kept")));
  method->failing = {"X"};
  EXPECT_THROW(transaction.Remove(), Error);
  EXPECT_EQ(method->calls, (Names{"remove X"}));
  // Y keeps its unprocessed state and the custom file stays on disk, so what the failed removal
  // did not reach is still known and still there.
  EXPECT_FALSE(InstallTransaction::IsProcessed(y));
  EXPECT_TRUE(std::filesystem::exists(dir + "/kept"));
  std::filesystem::remove_all(dir);
}

TEST_F(Transaction, CustomFileDirectoriesGoDeepestFirst) {
  std::string base = Scratch("dirs");
  std::filesystem::create_directories(base + "/a/b");
  for (const char* file : {"/a/one", "/a/b/two", "/a/three"}) std::ofstream(base + file).put('x');
  auto add = [&](const std::string& dir, const char* name) {
    transaction.customFiles.push_back(
        std::make_unique<CustomFile>(Processor::String(dir.c_str()), Processor::String(name)));
  };
  // The outer directory is listed first and again last, with the inner one in between. Removing
  // "a" right after its own files would fail, as "a/b" is still inside, so directories have to
  // wait and go from the deepest up.
  add(base + "/a", "one");
  add(base + "/a/b", "two");
  add(base + "/a", "three");
  transaction.Remove();
  EXPECT_FALSE(std::filesystem::exists(base + "/a"));
  // The base is empty by now but no custom file names it, so it must stay: removal does not climb
  // to parent directories.
  EXPECT_TRUE(std::filesystem::exists(base));
  std::filesystem::remove_all(base);
}

TEST_F(Transaction, PackagesOfOtherProductsAreExcluded) {
  std::string brand = Scratch("brand");
  auto product = [&](const char* name, const std::string& record) {
    std::string dir = brand + "/" + name + "/uninstall";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/uninstall") << "#!/bin/sh\n";
    // A directory counts as a product by its "uninstall" program. NoScript below has the directory
    // without the program and must not be found.
    chmod((dir + "/uninstall").c_str(), 0755);
    std::ofstream(dir + "/uninstall.xml") << record;
    return dir;
  };
  std::string own = product("Own", "<install-transaction><package name=\"A\"/></install-transaction>");
  product("Other",
          "<install-transaction><package name=\"B\"/><custom-file name=\"C\" dir=\"/x\"/></install-transaction>");
  product("Broken", "<install-transaction><package name=\"A\"");
  // Its path ends like the own entry's ("Own/uninstall"): still another product.
  product("NotOwn", "<install-transaction><package name=\"D\"/></install-transaction>");
  std::filesystem::create_directories(brand + "/NoScript/uninstall");
  std::vector<std::string> found;
  FindProductUninstallersIn(brand, found);
  // Directory entries come in no fixed order, so they are sorted before the comparison.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (Names{brand + "/Broken/uninstall", brand + "/NotOwn/uninstall", brand + "/Other/uninstall", own}));

  Add("A");
  Add("B");
  Add("C");
  Add("D");
  std::vector<std::string> readable = {brand + "/NotOwn/uninstall", brand + "/Other/uninstall", own};
  transaction.ExcludePackagesListedBy(readable, own);
  // B and D go, as Other and NotOwn list them. A stays because only the own record names it, and C
  // stays because Other has it as a custom file, not as a package. The own entry has to be
  // recognised by its whole path, since "NotOwn/uninstall" ends in the same letters.
  EXPECT_EQ(Order(), (Names{"A", "C"}));
  // The cut record may list A or C: neither is proven this product's alone.
  transaction.ExcludePackagesListedBy(found, own);
  EXPECT_EQ(Order(), Names{});
  // Nor with a product whose record is gone.
  Add("A");
  std::filesystem::remove(brand + "/Other/uninstall/uninstall.xml");
  transaction.ExcludePackagesListedBy(readable, own);
  EXPECT_EQ(Order(), Names{});
  std::filesystem::remove_all(brand);
}

TEST_F(Transaction, RecordFormRoundTrip) {
  Add("A", {"B"});
  Add("B", {}, false);
  xml_document doc;
  unsigned line = 0, column = 0;
  ASSERT_TRUE(ParseUninstallRecordBytes(
      "<install-transaction><package name=\"B\"/><package name=\"gone\"/><custom-file dir=\"/d\" name=\"f\"/>"
      "<other/></install-transaction>",
      doc, line, column));
  InstallTransaction loaded(master, method);
  loaded.LoadFromXml(*doc);
  ASSERT_EQ(loaded.packages.packages.size(), 1u);
  EXPECT_EQ(FakeMethod::Name(loaded.packages.packages[0]), "B");
  ASSERT_EQ(loaded.customFiles.size(), 1u);
  xml_document written = loaded.ToXml();
  // Only what was really loaded is written back, packages before custom files, so the dropped and
  // the unknown entries don't return.
  ASSERT_EQ(written->Children.size(), 2u);
  EXPECT_EQ(written->Children[0]->Name, "package");
  EXPECT_EQ(written->Children[1]->Name, "custom-file");
}

TEST_F(Transaction, SuperfluousPackagesOfAnUpgrade) {
  auto oldMaster = std::make_shared<PackageManager>();
  InstallTransaction old(oldMaster, method);
  for (const char* name : {"A", "Legacy", "Dropped"}) {
    auto* package = new FakePackage(name);
    oldMaster->packages.push_back(package);
    old.AddPackage(package);
  }
  // The old A has a successor of the same name, and the old Legacy is declared obsolete by the new
  // A. Neither is left over, so just Dropped remains to be removed separately.
  Add("A")->obsoletes = {"Legacy"};
  old.ReduceToSuperfluous(transaction);
  Names left;
  for (PackageImpl* package : old.packages.packages) left.push_back(FakeMethod::Name(package));
  EXPECT_EQ(left, Names{"Dropped"});
}

TEST_F(Transaction, ListPredicates) {
  // An empty list gives null, so callers have to check the result.
  EXPECT_EQ(transaction.GetKernelModulePackage(), nullptr);
  PackageImpl* modules = Add("trelmod26_modules");
  Add("StorageServer");
  EXPECT_EQ(transaction.GetKernelModulePackage(), modules);
  EXPECT_TRUE(transaction.HasStorageServer());
  // Each fake package counts 10, hence 20 for the two.
  EXPECT_EQ(transaction.GetTotalSize(), 20u);
  EXPECT_FALSE(transaction.NeedsVirtuozzoWarning());
}

TEST(RpmDatabaseQuestion, OutputIsCutAfter313Bytes) {
  EXPECT_EQ(RpmDatabaseQuestionText(std::string(313, 'x')), std::string(313, 'x'));
  // The limit applies to the quoted output, not to the result: 314 bytes become 313 plus a mark of
  // 7, so the text ends up longer than what came in.
  EXPECT_EQ(RpmDatabaseQuestionText(std::string(314, 'x')), std::string(313, 'x') + " . . . ");
  EXPECT_EQ(RpmDatabaseQuestionText(""), "");
}

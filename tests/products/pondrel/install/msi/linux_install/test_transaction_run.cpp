// The install run of a prepared transaction with fake packages and a
// recording install method: the upgrade clean-up against an earlier
// uninstall record in a scratch directory, and the kernel-module build
// prerequisites through YUM and APT.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "products/pondrel/install/msi/linux_install/distribution.h"
#include "products/pondrel/install/msi/linux_install/distribution_test_seam.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_transaction.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/transaction_run.h"
#include "products/pondrel/install/msi/linux_install/uninstall_record.h"
#include "tests/e2e/e2e_support.h"
#include "tests/products/pondrel/install/msi/linux_install/fake_system_probe.h"
#include "tests/products/pondrel/install/msi/linux_install/log_capture.h"
#include "tests/products/pondrel/install/msi/linux_install/transaction_fakes.h"

using namespace E2e;

namespace {

// Number of CountedPackage objects that exist at the moment. A package that is never deleted
// leaves it too high, and one test compares it before and after a run.
int PackagesAlive = 0;

class CountedPackage : public FakePackage {
 public:
  explicit CountedPackage(std::string name, std::vector<std::string> needs = {}, std::string version = "1.0")
      : FakePackage(std::move(name), std::move(needs), std::move(version)) {
    ++PackagesAlive;
  }
  ~CountedPackage() override { --PackagesAlive; }
};

// Records, besides the calls, which packages the uninstall record lists when
// each call starts; fails the packages it is told to.
class SnoopingMethod : public FakeMethod {
 public:
  explicit SnoopingMethod(std::string recordDir) : dir_(std::move(recordDir)) {}
  // Notes the call before anything can fail, so `seen` also holds an install that throws. The base
  // class records into `calls` only after the check, so a failing install is missing there.
  void Install(PackageImpl* package, rpmProgress* progress, const bool* noDeps) override {
    Snoop("install " + Name(package));
    if (failingInstalls.count(Name(package)) != 0) {
      Error error;
      error.Format("install of %s failed", Name(package).c_str());
      throw error;
    }
    FakeMethod::Install(package, progress, noDeps);
  }
  // Failing removals are left to the base class, whose `failing` set the tests fill. It enters the
  // call in `calls` before it throws, unlike the failing installs above.
  void Remove(PackageImpl* package) override {
    Snoop("remove " + Name(package));
    FakeMethod::Remove(package);
  }

  std::set<std::string> failingInstalls;
  std::vector<std::string> seen;  // "<call>: <listed packages>"

 private:
  // Opens the record from disk anew for each call, so `seen` shows what has been saved by then and
  // not what the run holds in memory.
  void Snoop(const std::string& call) { seen.push_back(call + ": " + ListedPackages(dir_)); }
  std::string dir_;

 public:
  // "name-version ..." of the record's package entries, or "none".
  static std::string ListedPackages(const std::string& dir) {
    std::unique_ptr<UninstallRecord> record = UninstallRecord::Open(dir);
    // No record in the directory is a normal state here, kept apart from one that exists but
    // cannot be parsed.
    if (record == nullptr) return "none";
    xml_document root;
    unsigned line = 0, column = 0;
    if (!record->Parse(root, line, column)) return "unparsable";
    std::string names;
    for (const auto& child : root->Children) {
      // Other children, such as custom-file, are passed over; the names come in the order of the
      // file.
      if (child->Name == "package")
        names += (names.empty() ? "" : " ") + child->getStringA("name", "") + "-" + child->getStringA("version", "");
    }
    return names;
  }
};

// Build prerequisites from a fake package manager.
class FakePrerequisites : public PrerequisiteSource {
 public:
  // Hands out the one shared method, so a test can fill `installed` before the run and read
  // `asked` and `calls` after it. Replacing `method` before the run swaps the behaviour.
  std::shared_ptr<InstallMethod> MakeMethod(bool yum) override {
    madeFor = yum ? "yum" : "apt";
    return method;
  }
  // The new package belongs to the caller. Counting it lets a test check that the run's temporary
  // list deletes it.
  PackageImpl* MakePackage(bool, const std::string& name) override { return new CountedPackage(name); }

  std::shared_ptr<FakeMethod> method = std::make_shared<FakeMethod>();
  std::string madeFor;
};

// Lets the base class record the call first and then throws the error type of the chosen tool, so
// the run can be tested against both.
class FailingFakeMethod : public FakeMethod {
 public:
  explicit FailingFakeMethod(bool yum) : yum_(yum) {}
  void Install(PackageImpl* package, rpmProgress* progress, const bool* noDeps) override {
    FakeMethod::Install(package, progress, noDeps);
    if (yum_) throw YumError();
    throw AptError();
  }

 private:
  bool yum_;
};

// Wraps the package entries in a complete record. The custom-file entry is always there, so a test
// can check that entries other than packages survive an update.
std::string Record(const std::string& packages) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<install-transaction>" + packages +
         "<custom-file dir=\"/usr/lib/Zorvani/Morvantide/uninstall\" name=\"uninstall\"/></install-transaction>\n";
}

// The default version 1.0 differs from the 2.0 that Scene gives its packages. In a listing,
// "A-1.0" is therefore the old entry and "A-2.0" the one written by the run.
std::string Entry(const std::string& name, const std::string& version = "1.0") {
  return "<package name=\"" + name + "\" version=\"" + version + "\" release=\"1\"/>";
}

// Everything one run needs. The members are initialised in the order of their declaration:
// `scratch` must come before `method`, which takes its path, and `master` and `method` before
// `transaction`. `context` points to members of the same object, so a Scene has to stay where it
// was built.
struct Scene {
  explicit Scene(const std::vector<std::string>& names, const std::string& record = "")
      : method(std::make_shared<SnoopingMethod>(scratch.Path())) {
    // Without a record text no uninstall.xml is written, which is the state of a first
    // installation.
    if (!record.empty()) WriteFile(scratch / "uninstall.xml", record);
    for (const std::string& name : names) {
      // The same pointer goes into the package manager and the transaction. The package must be
      // deleted just once, together with the scene.
      auto* package = new CountedPackage(name, {}, "2.0");
      master->packages.push_back(package);
      transaction.AddPackage(package);
    }
    context.transaction = &transaction;
    context.uninstallDir = scratch.Path();
    context.versionChange = true;
    context.prerequisites = &prerequisites;
  }
  // Tests register the address of a local rule; clearing it keeps that rule from reaching the next
  // test.
  ~Scene() { SetDetectedDistribution(nullptr); }

  ScratchDir scratch{"transaction-run"};
  std::shared_ptr<PackageManager> master = std::make_shared<PackageManager>();
  std::shared_ptr<SnoopingMethod> method;
  InstallTransaction transaction{master, method};
  FakePrerequisites prerequisites;
  TransactionRun context;
  LogCapture log;
};

// A is in the old record and in the new list, so only Old1 and Old2 are superfluous. Both are
// removed after B, the last install. All four calls still see the old entries on disk, because the
// record is not rewritten until the removals are over.
TEST(TransactionRun, SuperfluousPackagesGoAfterTheMainInstallAndThenLeaveTheRecord) {
  Scene run({"A", "B"}, Record(Entry("A") + Entry("Old1") + Entry("Old2")));
  RunTransaction(run.context);
  EXPECT_EQ(run.method->seen, (std::vector<std::string>{
                                  "install A: A-1.0 Old1-1.0 Old2-1.0",
                                  "install B: A-1.0 Old1-1.0 Old2-1.0",
                                  "remove Old1: A-1.0 Old1-1.0 Old2-1.0",
                                  "remove Old2: A-1.0 Old1-1.0 Old2-1.0",
                              }));
  EXPECT_EQ(SnoopingMethod::ListedPackages(run.scratch.Path()), "B-2.0 A-2.0");
  const std::string log = run.log.Text();
  const size_t scheduling = log.find("Scheduling removal of superfluous packages: <Old1 Old2 >\n");
  const size_t uninstalling = log.find("Uninstalling superfluous packages.\n");
  EXPECT_NE(scheduling, std::string::npos) << log;
  EXPECT_LT(scheduling, uninstalling) << log;
}

// The error reaches the caller, nothing is removed, and the file is compared byte for byte.
// "install B" is missing from the calls because the fake throws before recording it.
TEST(TransactionRun, AFailingMainInstallLeavesTheRecordAsItWas) {
  const std::string record = Record(Entry("A") + Entry("Old1"));
  Scene run({"A", "B"}, record);
  run.method->failingInstalls = {"B"};
  EXPECT_THROW(RunTransaction(run.context), Error);
  EXPECT_EQ(ReadFile(run.scratch / "uninstall.xml"), record);
  EXPECT_EQ(run.method->calls, (std::vector<std::string>{"install A"}));
}

TEST(TransactionRun, ARemovalThatStopsHalfWayTakesOutOnlyThePackagesRemovedAndUpdatesTheRecord) {
  Scene run({"A"}, Record(Entry("A") + Entry("Old1") + Entry("Old2") + Entry("Old3")));
  // The fake records "remove Old2" before it fails, so the call is listed although the package
  // stays installed.
  run.method->failing = {"Old2"};
  // The error still reaches the caller, but the record is saved first: A moves to 2.0 and only
  // Old1, which really went, loses its entry. Dropping all the scheduled packages here would lose
  // track of Old2 and Old3.
  EXPECT_THROW(RunTransaction(run.context), Error);
  EXPECT_EQ(run.method->calls, (std::vector<std::string>{"install A", "remove Old1", "remove Old2"}));
  // Old2 failed and Old3 was never tried: both are still installed.
  EXPECT_EQ(SnoopingMethod::ListedPackages(run.scratch.Path()), "A-2.0 Old2-1.0 Old3-1.0");
}

// None of the old package entries remains, and still the record is updated rather than written
// afresh; otherwise its custom-file entry would be lost.
TEST(TransactionRun, WhenEveryOldPackageIsSuperfluousTheRecordKeepsItsCustomFiles) {
  Scene run({"New"}, Record(Entry("Old1") + Entry("Old2")));
  RunTransaction(run.context);
  EXPECT_EQ(run.method->calls, (std::vector<std::string>{"install New", "remove Old1", "remove Old2"}));
  EXPECT_EQ(SnoopingMethod::ListedPackages(run.scratch.Path()), "New-2.0");
  const std::string record = ReadFile(run.scratch / "uninstall.xml");
  EXPECT_NE(record.find("<custom-file dir=\"/usr/lib/Zorvani/Morvantide/uninstall\" name=\"uninstall\""),
            std::string::npos)
      << record;
}

// Two ways for an old package to escape removal: A is in the new list again, and Replaced is named
// in the obsoletes of B. The run then makes no remove call at all.
TEST(TransactionRun, NothingSuperfluousWhenEveryOldPackageIsListedAgainOrObsoleted) {
  Scene run({"A", "B"}, Record(Entry("A") + Entry("Replaced")));
  // Index 1 is B, because Scene adds the packages in the order of the names. The cast holds since
  // Scene creates nothing but CountedPackage objects.
  static_cast<FakePackage*>(run.transaction.packages.packages[1])->obsoletes = {"Replaced"};
  RunTransaction(run.context);
  EXPECT_NE(run.log.Text().find("ScheduleSuperfluousPackagesRemoval: no packages were marked as superfluous.\n"),
            std::string::npos);
  EXPECT_EQ(run.method->seen,
            (std::vector<std::string>{"install A: A-1.0 Replaced-1.0", "install B: A-1.0 Replaced-1.0"}));
}

// Covers three reasons to schedule nothing: no version change, no record, and a record that cannot
// be read. The installs go ahead in the first two, and the new packages enter the record.
TEST(TransactionRun, WithoutAVersionChangeOrARecordNothingIsScheduled) {
  Scene same({"A"}, Record(Entry("A") + Entry("Old1")));
  same.context.versionChange = false;
  RunTransaction(same.context);
  EXPECT_EQ(same.method->calls, (std::vector<std::string>{"install A"}));
  // A takes its new version while Old1 keeps its entry: without a version change it was not
  // removed, so it must stay listed.
  EXPECT_EQ(SnoopingMethod::ListedPackages(same.scratch.Path()), "A-2.0 Old1-1.0");

  Scene fresh({"A"});
  RunTransaction(fresh.context);
  EXPECT_EQ(fresh.method->calls, (std::vector<std::string>{"install A"}));
  EXPECT_EQ(SnoopingMethod::ListedPackages(fresh.scratch.Path()), "A-2.0");
  // A missing record is expected on a first installation and must not be reported as a failure.
  EXPECT_EQ(fresh.log.Text().find("failed to open"), std::string::npos);

  // The element is never closed, so the file exists but does not parse. This does get a message,
  // and the run does not throw.
  Scene broken({"A"}, "<install-transaction>");
  RunTransaction(broken.context);
  EXPECT_NE(broken.log.Text().find("ScheduleSuperfluousPackagesRemoval: failed to open uninstall.xml.\n"),
            std::string::npos);
}

struct PrerequisiteCase {
  const char* name;
  int flags;
  std::string release;
  std::set<std::string> installed;
  // The exact queries in order; packages that are already installed appear here too.
  std::vector<std::string> asked;
  std::vector<std::string> installs;  // by the prerequisite method
  std::vector<std::string> logLines;  // present in this order
  std::vector<std::string> absent;
};

// Each prerequisite is asked for, and only those not installed are then installed. The kernel
// release becomes part of the package name, kernel-devel- for YUM and linux-headers- for APT. YUM
// logs its attempt only when something is missing, while APT logs start and finish even with
// nothing to do.
TEST(TransactionRun, BuildPrerequisitesComeFromYumOrAptOnlyWhenMissing) {
  // The libelf package is needed for 4.15.0 but not for 4.14.256. The pair sits on the border on
  // purpose: with 8 bits for the last part, 14 * 256 + 256 and 15 * 256 + 0 are both 3840, and the
  // two releases would look the same.
  const std::string rel4150 = "4.15.0-1.test", rel41425 = "4.14.256-1.test";
  const std::string yumTry = "Trying to install the required packages by using YUM.";
  const std::string aptTry = "Trying to install the required packages by using APT";
  const std::string aptDone = "Finished installing the required packages by using APT";
  const PrerequisiteCase cases[] = {
      {"yum, all present",
       LV_USE_YUM_INSTALL,
       rel4150,
       {"gcc", "make", "perl", "kernel-devel-" + rel4150, "elfutils-libelf-devel"},
       {"gcc", "make", "perl", "kernel-devel-" + rel4150, "elfutils-libelf-devel"},
       {},
       {},
       {yumTry}},
      {"yum, some missing",
       LV_USE_YUM_INSTALL,
       rel4150,
       {"gcc", "perl", "kernel-devel-" + rel4150},
       {"gcc", "make", "perl", "kernel-devel-" + rel4150, "elfutils-libelf-devel"},
       {"install make", "install elfutils-libelf-devel"},
       {yumTry},
       {}},
      {"yum, 4.14.256 needs no libelf",
       LV_USE_YUM_INSTALL,
       rel41425,
       {},
       {"gcc", "make", "perl", "kernel-devel-" + rel41425},
       {"install gcc", "install make", "install perl", "install kernel-devel-" + rel41425},
       {yumTry},
       {}},
      {"apt, all present",
       LV_USE_APT_INSTALL,
       rel4150,
       {"gcc", "make", "perl", "linux-headers-" + rel4150},
       {"gcc", "make", "perl", "linux-headers-" + rel4150},
       {},
       {aptTry, aptDone},
       {}},
      {"apt, headers missing",
       LV_USE_APT_INSTALL,
       rel4150,
       {"gcc", "make", "perl"},
       {"gcc", "make", "perl", "linux-headers-" + rel4150},
       {"install linux-headers-" + rel4150},
       {aptTry, aptDone},
       {}},
      {"neither", 0, rel4150, {}, {}, {}, {}, {yumTry, aptTry}},
  };
  for (const PrerequisiteCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystemProbe probe;
    probe.release = c.release;
    // The module package is what makes the run look at build prerequisites; A alone would not.
    Scene run({"A", "trelmod26_modules"});
    DistributionRule rule;
    rule.name = "test";
    rule.flags = c.flags;
    SetDetectedDistribution(&rule);
    run.prerequisites.method->installed = c.installed;
    RunTransaction(run.context);
    EXPECT_EQ(run.prerequisites.method->asked, c.asked);
    EXPECT_EQ(run.prerequisites.method->calls, c.installs);
    // Prerequisites go through their own method, so the main method sees the same two installs in
    // every case.
    EXPECT_EQ(run.method->calls, (std::vector<std::string>{"install A", "install trelmod26_modules"}));
    const std::string log = run.log.Text();
    size_t at = 0;
    for (const std::string& line : c.logLines) {
      // Each search begins where the previous line was found, which checks the order as well.
      // After a miss `at` is npos and the later searches miss too.
      at = log.find(line + "\n", at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << log;
    }
    for (const std::string& line : c.absent) EXPECT_EQ(log.find(line), std::string::npos) << line;
  }
}

// Nothing is installed beforehand, so the first prerequisite already throws. The run must catch
// the error of either tool, log it and still install the module package.
TEST(TransactionRun, AFailingYumOrAptIsLoggedAndTheRunGoesOn) {
  for (const bool yum : {true, false}) {
    SCOPED_TRACE(yum ? "yum" : "apt");
    FakeSystemProbe probe;
    Scene run({"trelmod26_modules"});
    DistributionRule rule;
    rule.name = "test";
    rule.flags = yum ? LV_USE_YUM_INSTALL : LV_USE_APT_INSTALL;
    SetDetectedDistribution(&rule);
    run.prerequisites.method = std::make_shared<FailingFakeMethod>(yum);
    RunTransaction(run.context);
    EXPECT_EQ(run.method->calls, (std::vector<std::string>{"install trelmod26_modules"}));
    EXPECT_NE(run.log.Text().find(yum ? "Failed to install the required packages by using YUM.\n"
                                      : "Failed to install the required packages by using APT\n"),
              std::string::npos);
  }
}

// The YUM flag is set in both halves, so only the missing module package or the option can be what
// keeps the queries away.
TEST(TransactionRun, NoPrerequisitesWithoutAModulePackageOrWithSkipPrereqCheck) {
  DistributionRule rule;
  rule.name = "test";
  rule.flags = LV_USE_YUM_INSTALL;
  {
    Scene run({"A"});
    SetDetectedDistribution(&rule);
    RunTransaction(run.context);
    EXPECT_TRUE(run.prerequisites.method->asked.empty());
  }
  {
    Scene run({"trelmod26_modules"});
    SetDetectedDistribution(&rule);
    TheInstallerOptions.skip_prereq_check = 1;
    RunTransaction(run.context);
    // The option is global; it is put back before the check so that later tests do not run with
    // it.
    TheInstallerOptions.skip_prereq_check = 0;
    EXPECT_TRUE(run.prerequisites.method->asked.empty());
  }
}

TEST(TransactionRun, PrerequisitePackagesAreReleasedWithTheirTemporaryList) {
  FakeSystemProbe probe;
  {
    Scene run({"trelmod26_modules"});
    DistributionRule rule;
    rule.name = "test";
    rule.flags = LV_USE_YUM_INSTALL;
    SetDetectedDistribution(&rule);
    // Taken after the scene is built, so it already counts the module package. The four
    // prerequisites created during the run have to be gone again when it returns.
    const int before = PackagesAlive;
    RunTransaction(run.context);
    EXPECT_EQ(run.prerequisites.method->calls.size(), 4u);
    EXPECT_EQ(PackagesAlive, before);
  }
  // The scene has ended by now, so its own package must have been deleted too.
  EXPECT_EQ(PackagesAlive, 0);
}

}  // namespace

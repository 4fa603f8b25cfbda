// The install transaction over real RPM files (fixture packages queried with
// "rpm -qp"): requirement order, rpmlib() requirements, the "()(64bit)" form
// and a requirement cycle.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_transaction.h"
#include "products/pondrel/install/msi/linux_install/package_rpm.h"
#include "tests/products/pondrel/install/msi/linux_install/transaction_fakes.h"

namespace {

using Names = std::vector<std::string>;

class TransactionRpms : public ::testing::Test {
 protected:
  TransactionRpms() : master(std::make_shared<PackageManager>()), method(std::make_shared<FakeMethod>()) {}

  InstallTransaction& With(const Names& names) {
    transaction = std::make_unique<InstallTransaction>(master, method);
    for (const std::string& name : names) {
      auto* package = new PackageRPM(std::string(TX_FIXTURE_DIR) + "/" + name + "-1.0-1.noarch.rpm", false);
      master->packages.push_back(package);
      transaction->AddPackage(package);
    }
    return *transaction;
  }

  std::shared_ptr<PackageManager> master;
  std::shared_ptr<FakeMethod> method;
  std::unique_ptr<InstallTransaction> transaction;
};

}  // namespace

TEST_F(TransactionRpms, ProvidersFirstAndTheSixtyFourBitFormWithoutDependencyCheck) {
  method->installed = {"/bin/sh", "xrpmlib-probe", "libq.so.1()(64bit)"};
  With({"tx-app", "tx-lib"}).Install();
  EXPECT_EQ(method->calls, (Names{"install tx-lib", "install tx-app nodeps"}));
  // rpmbuild's own rpmlib() requirements never reach the method; a name with
  // "rpmlib" further on does.
  bool sawRpmlib = false;
  for (const std::string& name : method->asked) sawRpmlib = sawRpmlib || name.rfind("rpmlib", 0) == 0;
  EXPECT_FALSE(sawRpmlib);
  // rpm lists requirements sorted: libq.so.1 comes before tx-lib, whose own
  // requirement is asked while it installs first.
  EXPECT_EQ(method->asked, (Names{"libq.so.1", "libq.so.1()(64bit)", "/bin/sh", "xrpmlib-probe"}));
}

TEST_F(TransactionRpms, AMissingLibraryNamesItsSixtyFourBitForm) {
  method->installed = {"/bin/sh", "xrpmlib-probe"};
  try {
    With({"tx-app", "tx-lib"}).Install();
    FAIL() << "no error";
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.descr, "Cannot install the tx-app package because libq.so.1()(64bit) is not installed.");
  }
  EXPECT_TRUE(method->calls.empty());
}

TEST_F(TransactionRpms, ACycleInstallsEachOnce) {
  With({"tx-one", "tx-two"}).Install();
  EXPECT_EQ(method->calls, (Names{"install tx-two", "install tx-one"}));
}

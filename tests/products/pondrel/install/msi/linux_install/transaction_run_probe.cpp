// Runs the uninstall run of a transaction for tests inside the throw-away
// root, where other products' uninstall directories below /usr/lib/Zorvani
// and the registry's files below /etc/Zorvani may be staged:
//   transaction_run_probe <install.xml> <key> <name>
// The transaction lists the fake packages C, A (which requires C) and B of
// the product "Morvantide"; install.xml (given as a file) names the
// registry values of the clean-up. Each removal prints "remove <name>
// (<key>\<name> present|missing)", then the probe prints "uninstall: ok" or
// "uninstall: <error text>" and whether the value is still there.
//   transaction_run_probe upgrade [<failing package>...]
// runs the install run of an upgrade to the package A against the record in
// /usr/lib/Zorvani/Morvantide/uninstall; each call of the method prints
// "install|remove <name>", the log goes to standard output, then
// "upgrade: ok" or "upgrade: failed". Anywhere but inside the throw-away
// root it refuses with status 3.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "core/common/text_conversion.h"
#include "core/file/unix/posixsp.h"
#include "core/include/common/registry/registry_access.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/install_transaction.h"
#include "products/pondrel/install/msi/linux_install/registry_cleanup_test_seam.h"
#include "products/pondrel/install/msi/linux_install/transaction_run.h"
#include "tests/products/pondrel/install/msi/linux_install/transaction_fakes.h"

namespace {

bool InsideThrowawayRoot() {
  std::ifstream in("/proc/1/cmdline", std::ios::binary);
  for (std::string arg; std::getline(in, arg, '\0');) {
    if (arg == "throwaway-root") return true;
  }
  return false;
}

std::string InstallXmlPath, Key, Name;

si_file* OpenInstallXml() {
  std::unique_ptr<posix_dir> current(OpenCurrentDir());
  return current->OpenI(ToUtf16(InstallXmlPath.c_str()).c_str(), true);
}

const char* ValueState() {
  Common::UString text;
  const bool present = !Common::RegistryReadValue(HKEY_LOCAL_MACHINE, ToUtf16(Key.c_str()).c_str(),
                                                  ToUtf16(Name.c_str()).c_str(), text, false);
  return present ? "present" : "missing";
}

class PrintingMethod : public FakeMethod {
 public:
  void Remove(PackageImpl* package) override {
    printf("remove %s (%s\\%s %s)\n", Name(package).c_str(), Key.c_str(), ::Name.c_str(), ValueState());
    FakeMethod::Remove(package);
  }
};

class EchoingMethod : public FakeMethod {
 public:
  void Install(PackageImpl* package, rpmProgress* progress, const bool* noDeps) override {
    printf("install %s\n", Name(package).c_str());
    FakeMethod::Install(package, progress, noDeps);
  }
  void Remove(PackageImpl* package) override {
    printf("remove %s\n", Name(package).c_str());
    FakeMethod::Remove(package);
  }
};

int Upgrade(int argc, char** argv) {
  SetUnbufferedStream(TheInstallerLog, stdout);
  auto master = std::make_shared<PackageManager>();
  auto method = std::make_shared<EchoingMethod>();
  for (int i = 2; i < argc; ++i) method->failing.insert(argv[i]);
  InstallTransaction transaction(master, method);
  auto* package = new FakePackage("A", {}, "2.0");
  master->packages.push_back(package);
  transaction.AddPackage(package);
  TransactionRun run;
  run.transaction = &transaction;
  run.uninstallDir = "/usr/lib/Zorvani/Morvantide/uninstall";
  run.versionChange = true;
  try {
    RunTransaction(run);
    printf("upgrade: ok\n");
  } catch (const Error&) {
    printf("upgrade: failed\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!InsideThrowawayRoot()) {
    fprintf(stderr, "transaction_run_probe: runs only inside the throw-away root\n");
    return 3;
  }
  if (argc >= 2 && std::string(argv[1]) == "upgrade") return Upgrade(argc, argv);
  if (argc != 4) return 2;
  InstallXmlPath = argv[1];
  Key = argv[2];
  Name = argv[3];
  SetInstallInfoOpener(OpenInstallXml);

  auto master = std::make_shared<PackageManager>();
  auto method = std::make_shared<PrintingMethod>();
  InstallTransaction transaction(master, method);
  for (FakePackage* package : {new FakePackage("C"), new FakePackage("A", {"C"}), new FakePackage("B")}) {
    master->packages.push_back(package);
    transaction.AddPackage(package);
  }
  TransactionRun run;
  run.uninstall = true;
  run.transaction = &transaction;
  run.uninstallDir = "/usr/lib/Zorvani/Morvantide/uninstall";
  try {
    RunTransaction(run);
    printf("uninstall: ok\n");
  } catch (const Common::Error& error) {
    std::string text;
    const Common::UString wide = error.GetText();
    Utf16ToUtf8(text, wide.c_str(), wide.size());
    printf("uninstall: %s\n", text.c_str());
  }
  printf("%s\\%s %s\n", Key.c_str(), Name.c_str(), ValueState());
  return 0;
}

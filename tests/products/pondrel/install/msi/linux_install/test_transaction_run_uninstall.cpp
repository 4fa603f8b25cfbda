// The uninstall run inside the throw-away root: other products' packages
// are excluded, the rest removed in dependency order, and only then the
// registry values that no other product uses are deleted; a clean-up that
// cannot be prepared stops before any package is removed.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

// The key and the name are those that Uninstall sets before the run, so the one value listed here
// is the one whose state the probe prints.
const char kInstallXml[] =
    "<install><feature_def name=\"a\"><reg-value><root>LOCAL_MACHINE</root><key>Software\\Zorvani\\A</key>"
    "<name>One</name></reg-value></feature_def></install>";

// Another installed product: an executable uninstall script and a record
// that lists B.
const char kOtherProduct[] =
    "mkdir -p /usr/lib/Zorvani/Other/uninstall && printf '#!/bin/sh\\n' > /usr/lib/Zorvani/Other/uninstall/uninstall"
    " && chmod 755 /usr/lib/Zorvani/Other/uninstall/uninstall && printf '<install-transaction><package name=\"B\" "
    "version=\"1\"/></install-transaction>' > /usr/lib/Zorvani/Other/uninstall/uninstall.xml";

// Returns the probe's output. The setup text runs after this product's own files and registry
// value are staged and before the uninstall starts, which is where another product can be added.
std::string Uninstall(const std::string& installXml, const std::string& setup) {
  ScratchDir scratch("transaction-uninstall");
  WriteFile(scratch / "install.xml", installXml);
  ThrowawayOptions options;
  options.binds = {scratch.Path()};
  // The "&&" chain ends in "|| exit 9", so a failure of any staging step before it ends the script
  // with status 9 and fails the status check, instead of passing for an uninstall result.
  const std::string script =
      "rm -rf /etc/Zorvani /usr/lib/Zorvani && mkdir -p /usr/lib/Zorvani/Morvantide/uninstall && printf '#!/bin/sh\\n'"
      " > /usr/lib/Zorvani/Morvantide/uninstall/uninstall && chmod 755 /usr/lib/Zorvani/Morvantide/uninstall/uninstall"
      " && " +
      ShellQuote(REGISTRY_CLEANUP_PROBE) + " set 'Software\\Zorvani\\A' One 1 || exit 9\n" + setup + "\n" +
      ShellQuote(TRANSACTION_RUN_PROBE) + " " + ShellQuote(scratch / "install.xml") + " 'Software\\Zorvani\\A' One";
  RunResult run = ShellInThrowawayRoot(script, options);
  // The status is 0 even where the uninstall reports an error: that outcome is part of the printed
  // text.
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

TEST(TransactionRunUninstall, PackagesAreRemovedInOrderAndThenTheUnusedValuesDeleted) {
  // Each removal line carries the state of the value at that moment. It is present for A, C and B
  // and missing only after "uninstall: ok", which proves the order of the two stages.
  EXPECT_EQ(Uninstall(kInstallXml, ""),
            "remove A (Software\\Zorvani\\A\\One present)\n"
            "remove C (Software\\Zorvani\\A\\One present)\n"
            "remove B (Software\\Zorvani\\A\\One present)\n"
            "uninstall: ok\n"
            "Software\\Zorvani\\A\\One missing\n");
}

TEST(TransactionRunUninstall, AnotherProductKeepsItsPackagesAndTheValues) {
  // The other record lists B, so only A and C go. The registry value stays too, although that
  // record does not mention it.
  EXPECT_EQ(Uninstall(kInstallXml, kOtherProduct),
            "remove A (Software\\Zorvani\\A\\One present)\n"
            "remove C (Software\\Zorvani\\A\\One present)\n"
            "uninstall: ok\n"
            "Software\\Zorvani\\A\\One present\n");
}

TEST(TransactionRunUninstall, ACleanserErrorStopsBeforeAnyPackageIsRemoved) {
  // This entry has the root HKLM and no name element. The error quotes the refused entry, no
  // "remove" line comes before it, and the staged value is still present.
  EXPECT_EQ(Uninstall("<install><feature_def><reg-value><root>HKLM</root><key>K</key></reg-value></feature_def>"
                      "</install>",
                      ""),
            "uninstall: Registry cleanup internal error: Unexpected install-info format in directory "
            "/usr/lib/Zorvani/Morvantide/uninstall\n\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
            "<reg-value><root>HKLM</root><key>K</key></reg-value>\r\n\n"
            "Software\\Zorvani\\A\\One present\n");
}

}  // namespace

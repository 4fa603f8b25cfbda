// The upgrade's clean-up inside the throw-away root: once the superfluous
// ESX support package is gone, the registry key it leaves behind is deleted;
// while it is still installed, the key stays.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

const char kEsxKey[] =
    "Software\\Zorvani\\Morvantide\\Settings\\MachineManager\\AgentInfo\\{EC3CF038-C08A-4341-82DF-F75133705F63}";

// The probe's output after an upgrade to A over a record that lists A and
// ZorvaniESXSupport, with the ESX key staged; the last line tells whether
// the key is still there.
std::string Upgrade(const std::string& failing) {
  const std::string script =
      "rm -rf /etc/Zorvani /usr/lib/Zorvani && mkdir -p /usr/lib/Zorvani/Morvantide/uninstall && printf "
      "'<install-transaction><package name=\"A\" version=\"1.0\" release=\"1\"/><package name=\"ZorvaniESXSupport\" "
      "version=\"1.0\" release=\"1\"/></install-transaction>' > /usr/lib/Zorvani/Morvantide/uninstall/uninstall.xml "
      "&& " +
      ShellQuote(REGISTRY_CLEANUP_PROBE) + " set " + ShellQuote(kEsxKey) + " X 1 || exit 9\n" +
      ShellQuote(TRANSACTION_RUN_PROBE) + " upgrade " + failing + "\n" + ShellQuote(REGISTRY_CLEANUP_PROBE) + " key " +
      ShellQuote(kEsxKey);
  RunResult run = ShellInThrowawayRoot(script);
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

TEST(TransactionRunUpgrade, TheEsxKeyGoesOnlyOnceItsPackageIsRemoved) {
  const std::string cleanup =
      std::string("Cleaning up after ZorvaniESXSupport: deleting reg key '") + kEsxKey + "' Result: OK\n";
  struct Case {
    const char* name;
    std::string failing;
    bool removed;
  } cases[] = {{"removed", "", true}, {"removal fails", "ZorvaniESXSupport", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Upgrade(c.failing);
    EXPECT_NE(out.find("install A\n"), std::string::npos) << out;
    EXPECT_NE(out.find("remove ZorvaniESXSupport\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(cleanup) != std::string::npos, c.removed) << out;
    const std::string tail = c.removed ? "upgrade: ok\n" + std::string(kEsxKey) + ": missing\n"
                                       : "upgrade: failed\n" + std::string(kEsxKey) + ": present\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
  }
}

}  // namespace

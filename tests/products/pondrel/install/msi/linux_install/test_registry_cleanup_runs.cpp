// The registry clean-up of an uninstall inside the throw-away root: which
// values go, which stay, and that a collection error deletes nothing.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

// Runs the clean-up probe in a throw-away root and compares its whole output: one line with the
// result, then the values and the key read back. RunCleanup joins the staged values, the
// install.xml, the directory list and the read-back into one command line, which the probe works
// through in that order. Each test starts from the same three values, so a difference in the
// output comes from the arguments of RunCleanup.
const char kInstallXml[] =
    "<install>"
    "<feature_def name=\"a\">"
    "<reg-value><root>LOCAL_MACHINE</root><key>Software\\Zorvani\\A</key><name>One</name><value>1</value></reg-value>"
    "<reg-value><root>LOCAL_MACHINE</root><key>Software\\Zorvani\\B</key><name>Gone</name></reg-value>"
    "<reg-value><root>LOCAL_MACHINE</root><key>Software\\Zorvani\\Never</key><name>X</name></reg-value>"
    "</feature_def>"
    "<feature_def name=\"b\">"
    "<reg-value><root>LOCAL_MACHINE</root><key>software\\zorvani\\b</key><name>TWO</name></reg-value>"
    "</feature_def>"
    "</install>";

// Values before the clean-up: A\One and B\Two are the features', B\Keep is
// not; B\Gone and the key Never do not exist.
const char kStage[] =
    " set 'Software\\Zorvani\\A' One 1 set 'Software\\Zorvani\\B' Two 2 set 'Software\\Zorvani\\B' Keep 3 ";
// The last item asks for the key itself, because key A must still be there after its only staged
// value is deleted.
const char kReadBack[] =
    " get 'Software\\Zorvani\\A' One get 'Software\\Zorvani\\B' Two get 'Software\\Zorvani\\B' Keep"
    " key 'Software\\Zorvani\\A'";

std::string RunCleanup(const std::string& installXml, const std::string& setup, const std::string& dirs) {
  ScratchDir scratch("cleanup-runs");
  WriteFile(scratch / "install.xml", installXml);
  ThrowawayOptions options;
  options.binds = {scratch.Path()};
  // Removing /etc/Zorvani first leaves only the values of kStage. The directory list goes in
  // unquoted, so the shell splits it at blanks into the own directory and the products after it.
  RunResult run = ShellInThrowawayRoot("rm -rf /etc/Zorvani; mkdir -p /usr/lib/Zorvani/Own/uninstall\n" + setup + "\n" +
                                           ShellQuote(REGISTRY_CLEANUP_PROBE) + kStage + " xml " +
                                           ShellQuote(scratch / "install.xml") + " clean " + dirs + " --" + kReadBack,
                                       options);
  // The status is 0 even when collecting fails, since the probe reports that error in its "clean:"
  // line.
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

const char kOwn[] = "/usr/lib/Zorvani/Own/uninstall";

// B\Two goes although install.xml spells it b\TWO. B\Gone and the key Never are collected too, but
// their absence does not spoil the "ok".
TEST(RegistryCleanupRuns, WithoutOtherProductsEveryCollectedValueGoesAndKeysStay) {
  // The own directory in the list is skipped.
  EXPECT_EQ(RunCleanup(kInstallXml, "", std::string(kOwn) + " " + kOwn),
            "clean: ok\n"
            "Software\\Zorvani\\A\\One = missing\n"
            "Software\\Zorvani\\B\\Two = missing\n"
            "Software\\Zorvani\\B\\Keep = 3\n"
            "Software\\Zorvani\\A: present\n");
}

// Only the directory list differs from the test above: the second product counts references on the
// collected entries, and a value with references stays.
TEST(RegistryCleanupRuns, AnotherProductsReadableDirectoryKeepsEveryValue) {
  EXPECT_EQ(RunCleanup(kInstallXml, "mkdir -p /usr/lib/Zorvani/Other/uninstall",
                       std::string(kOwn) + " /usr/lib/Zorvani/Other/uninstall"),
            "clean: ok\n"
            "Software\\Zorvani\\A\\One = 1\n"
            "Software\\Zorvani\\B\\Two = 2\n"
            "Software\\Zorvani\\B\\Keep = 3\n"
            "Software\\Zorvani\\A: present\n");
}

TEST(RegistryCleanupRuns, ACollectionErrorDeletesNothing) {
  // This is the complete staged state, appended to the result of each case, so a single deleted
  // value would fail the comparison.
  const std::string kept =
      "Software\\Zorvani\\A\\One = 1\nSoftware\\Zorvani\\B\\Two = 2\nSoftware\\Zorvani\\B\\Keep = 3\n"
      "Software\\Zorvani\\A: present\n";
  // In the first case the own directory is good and the fault lies with the other product, whose
  // path is a plain file, so entries that were already collected must not be deleted either. In
  // the second case the own install.xml itself is refused.
  struct Case {
    const char* name;
    std::string xml;
    std::string setup;
    std::string dirs;
    std::string result;
  } cases[] = {
      {"another product's directory cannot be read", kInstallXml, "echo x > /usr/lib/Zorvani/Other",
       std::string(kOwn) + " /usr/lib/Zorvani/Other",
       "clean: Registry cleanup internal error: Invalid directory - /usr/lib/Zorvani/Other (reason 0x40007)\n"},
      {"a root of another form",
       "<install><feature_def><reg-value><root>HKEY_LOCAL_MACHINE</root><key>K</key>"
       "</reg-value></feature_def></install>",
       "", kOwn,
       std::string("clean: Registry cleanup internal error: Unexpected install-info format in directory ") + kOwn +
           "\n\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<reg-value><root>HKEY_LOCAL_MACHINE</root>"
           "<key>K</key></reg-value>\r\n (reason 0x0)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunCleanup(c.xml, c.setup, c.dirs), c.result + kept);
  }
}

// Nothing to collect counts as success, not as an error.
TEST(RegistryCleanupRuns, FeaturesWithoutRegistryValuesDeleteNothing) {
  EXPECT_EQ(RunCleanup("<install><feature_def name=\"a\"><package name=\"p\"/></feature_def></install>", "", kOwn),
            "clean: ok\n"
            "Software\\Zorvani\\A\\One = 1\n"
            "Software\\Zorvani\\B\\Two = 2\n"
            "Software\\Zorvani\\B\\Keep = 3\n"
            "Software\\Zorvani\\A: present\n");
}

}  // namespace

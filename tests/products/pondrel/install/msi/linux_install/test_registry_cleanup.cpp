// Collecting the registry values of "install.xml" for the clean-up: the own
// directory adds them, every other product directory counts a reference;
// the errors with their exact details. Deleting them is tested inside the
// throw-away root (test_registry_cleanup_runs).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "core/common/text_conversion.h"
#include "core/file/unix/posixsp.h"
#include "core/include/common/registry/registry.h"
#include "core/xml/xml_tag.h"
#include "products/pondrel/install/msi/linux_install/registry_cleanup.h"
#include "products/pondrel/install/msi/linux_install/registry_cleanup_test_seam.h"
#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

// Runs CollectRegistryEntriesForUninstall and CreateRegistryCleanser on an install.xml and
// directories inside a scratch directory, and compares the entries, reference counts and error
// texts that come back. The fixture replaces the opener of install.xml with OpenTestInstallXml,
// which takes its path from this variable, so a test changes the input by rewriting the file or by
// clearing the path. Collect turns the entries into text lines for the comparison. The last two
// tests check error text, case comparison and child lookup directly, without the fixture.
std::string InstallXmlPath;

// The opener takes no argument, so the path has to come from the namespace variable. Null stands
// for an install.xml that cannot be opened; an empty path gives it.
si_file* OpenTestInstallXml() {
  if (InstallXmlPath.empty()) return nullptr;
  std::unique_ptr<posix_dir> current(OpenCurrentDir());
  return current->OpenI(ToUtf16(InstallXmlPath.c_str()).c_str(), true);
}

std::string Utf8(const Common::UString& text) {
  std::string out;
  Utf16ToUtf8(out, text.c_str(), text.size());
  return out;
}

// Four reg-value elements give three entries: the one below "other" must not be collected. The
// CURRENT_USER one has no name, and feature "b" puts key before root and spells A\One in another
// case.
const char kTwoFeatures[] =
    "<install>"
    "<feature_def name=\"a\"><package name=\"p\"/>"
    "<reg-value><root>LOCAL_MACHINE</root><key>Software\\Zorvani\\A</key><name>One</name><value>1</value></reg-value>"
    "<reg-value><root>CURRENT_USER</root><key>Software\\Zorvani\\U</key></reg-value>"
    "</feature_def>"
    "<other><reg-value><root>LOCAL_MACHINE</root><key>Software\\Zorvani\\Ignored</key></reg-value></other>"
    "<feature_def name=\"b\"><reg-value><key>software\\zorvani\\a</key><root>LOCAL_MACHINE</root><name>ONE</name>"
    "</reg-value></feature_def>"
    "</install>";

class RegistryCleanupCollect : public ::testing::Test {
 protected:
  void SetUp() override {
    // The replaced opener stays in force after the test object is gone, so the previous one is
    // kept and TearDown must put it back.
    previous_ = SetInstallInfoOpener(OpenTestInstallXml);
    InstallXmlPath = scratch_ / "install.xml";
    own_ = scratch_ / "own";
    other_ = scratch_ / "other";
    // Both directories stay empty. They only have to exist as directories; the values come from
    // install.xml through the opener.
    mkdir(own_.c_str(), 0755);
    mkdir(other_.c_str(), 0755);
  }
  void TearDown() override {
    SetInstallInfoOpener(previous_);
    InstallXmlPath.clear();
  }
  void InstallXml(const std::string& text) { WriteFile(InstallXmlPath, text); }
  // "<references> <root> <key> <name>" per entry.
  std::vector<std::string> Collect(const std::string& dir, int mode, std::vector<RegistryCleanupEntry>& entries,
                                   std::string* error = nullptr) {
    // The tests use mode 0 to add entries with no references and mode 1 to raise the count of
    // matching entries already in the list. The caller's vector must therefore be carried over
    // from the first call to the second.
    Common::Error failure = CollectRegistryEntriesForUninstall(ToUtf16(dir.c_str()), mode, entries);
    if (error != nullptr) *error = failure ? Utf8(failure.GetText()) : "";
    std::vector<std::string> lines;
    for (const RegistryCleanupEntry& e : entries) {
      char root[16];
      // The root is printed in hexadecimal, so LOCAL_MACHINE shows as 80000002 and CURRENT_USER as
      // 80000001.
      snprintf(root, sizeof root, "%x", e.root);
      lines.push_back(std::to_string(e.references) + " " + root + " " + Utf8(e.key) + " " + Utf8(e.name));
    }
    return lines;
  }

  ScratchDir scratch_{"cleanup"};
  std::string own_, other_;
  InstallInfoOpener previous_ = nullptr;
};

TEST_F(RegistryCleanupCollect, OwnDirectoryAddsEveryFeatureValueAndOthersCountIgnoringCase) {
  InstallXml(kTwoFeatures);
  std::vector<RegistryCleanupEntry> entries;
  // Adding does not merge spellings: A\One of feature "a" and a\ONE of feature "b" stay two
  // entries. The line for U ends with a blank because its name is empty.
  EXPECT_EQ(Collect(own_, 0, entries),
            (std::vector<std::string>{"0 80000002 Software\\Zorvani\\A One", "0 80000001 Software\\Zorvani\\U ",
                                      "0 80000002 software\\zorvani\\a ONE"}));
  // The same install.xml again: the two spellings of A\One match each other
  // too, so each counts twice.
  EXPECT_EQ(Collect(other_, 1, entries),
            (std::vector<std::string>{"2 80000002 Software\\Zorvani\\A One", "1 80000001 Software\\Zorvani\\U ",
                                      "2 80000002 software\\zorvani\\a ONE"}));
}

TEST_F(RegistryCleanupCollect, ErrorsCarryTheirExactDetails) {
  const std::string missing = scratch_ / "missing";
  WriteFile(scratch_ / "file", "x");
  // Key and form are right here, so only the spelling of the root can cause the refusal. The
  // expected error repeats the offending element as a whole XML document, with byte order mark and
  // declaration.
  const std::string badRoot =
      "<install><feature_def><reg-value><root>HKEY_LOCAL_MACHINE</root><key>K</key></reg-value></feature_def>"
      "</install>";
  // The root is an accepted one, which leaves the missing key as the reason for the refusal.
  const std::string noKey =
      "<install><feature_def><reg-value><root>LOCAL_MACHINE</root></reg-value></feature_def>"
      "</install>";
  struct Case {
    const char* name;
    std::string xml;  // empty: no install.xml
    std::string dir;
    std::string error;
  } cases[] = {
      {"missing directory", kTwoFeatures, missing, "Registry cleanup internal error: Invalid directory - " + missing},
      {"not a directory", kTwoFeatures, scratch_ / "file",
       "Registry cleanup internal error: Invalid directory - " + (scratch_ / "file")},
      {"no install.xml", "", own_, "Registry cleanup internal error: Cannot open file install.xml in resources"},
      {"install.xml does not parse", "<install><feature_def>", own_,
       "Registry cleanup internal error: Cannot parse XML file install.xml in resources"},
      {"another root", badRoot, own_,
       "Registry cleanup internal error: Unexpected install-info format in directory " + own_ +
           "\n\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
           "<reg-value><root>HKEY_LOCAL_MACHINE</root><key>K</key></reg-value>\r\n"},
      {"no key", noKey, own_,
       "Registry cleanup internal error: Unexpected install-info format in directory " + own_ +
           "\n\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<reg-value><root>LOCAL_MACHINE</root>"
           "</reg-value>\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.xml.empty()) {
      InstallXmlPath.clear();
    } else {
      // An earlier case may have cleared the path, and InstallXml writes to whatever path the
      // variable holds, so it is set again first.
      InstallXmlPath = scratch_ / "install.xml";
      InstallXml(c.xml);
    }
    std::vector<RegistryCleanupEntry> entries;
    std::string error;
    Collect(c.dir, 0, entries, &error);
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(RegistryCleanupCollect, ACleanserIsHandedOverOnlyWhenEveryDirectoryCollects) {
  InstallXml(kTwoFeatures);
  std::unique_ptr<RegistryCleanser> cleanser;
  // A Common::Error tests true when it holds a failure, so EXPECT_FALSE means success here.
  EXPECT_FALSE(CreateRegistryCleanser(cleanser, ToUtf16(own_.c_str()), {ToUtf16(own_.c_str())}));
  ASSERT_NE(cleanser, nullptr);
  // The address is kept to show that the failing call below leaves the earlier cleanser in place.
  // The first directory of that call is valid, so the failure comes only with the second.
  RegistryCleanser* before = cleanser.get();
  Common::Error error =
      CreateRegistryCleanser(cleanser, ToUtf16(own_.c_str()), {ToUtf16(other_.c_str()), ToUtf16("/nonexistent")});
  EXPECT_EQ(error.GetCode(), 0x620001u);
  EXPECT_EQ(Utf8(error.GetText()), "Registry cleanup internal error: Invalid directory - /nonexistent");
  EXPECT_EQ(cleanser.get(), before);
}

TEST(RegistryCleanupError, DetailsFollowAColonOrTheTextEndsWithAFullStop) {
  // The location is needed to build the error but does not appear in its text.
  const Common::ErrorLocation here = DORNICK_ERROR_HERE;
  Common::Error with = MakeRegistryCleanupError("x y", here);
  EXPECT_EQ(with.GetCode(), 0x620001u);
  EXPECT_EQ(Utf8(with.GetText()), "Registry cleanup internal error: x y");
  EXPECT_EQ(Utf8(MakeRegistryCleanupError("", here).GetText()), "Registry cleanup internal error.");
}

TEST(RegistryCleanupText, CaseIsIgnoredAndTheFirstChildTextIsFound) {
  EXPECT_TRUE(EqualsIgnoreCase16(ToUtf16("Software\\Zorvani"), ToUtf16("SOFTWARE\\zorvani")));
  // The shorter text is a prefix of the longer one, so the lengths must count as well.
  EXPECT_FALSE(EqualsIgnoreCase16(ToUtf16("Key"), ToUtf16("Keys")));
  xml_tag element("reg-value");
  auto first = std::make_unique<xml_tag>("name");
  first->Text[0] = ToUtf16("first");
  element.insertChildAt(0, std::move(first));
  auto second = std::make_unique<xml_tag>("name");
  second->Text[0] = ToUtf16("second");
  element.insertChildAt(1, std::move(second));
  // The old content shows that FindChildText replaces the text on a hit and empties it when no
  // child matches, rather than leaving it as it was.
  Common::UString text = ToUtf16("old");
  EXPECT_TRUE(FindChildText(element, "name", text));
  EXPECT_EQ(Utf8(text), "first");
  EXPECT_FALSE(FindChildText(element, "root", text));
  EXPECT_TRUE(text.empty());
}

}  // namespace

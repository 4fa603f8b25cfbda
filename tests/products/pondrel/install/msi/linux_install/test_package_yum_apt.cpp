// Packages described by YUM's "info" and by "apt-cache show": the parsers
// over the tools' own output, and the queries that run them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "products/pondrel/install/msi/linux_install/package_yum_apt.h"
#include "tests/products/pondrel/install/msi/linux_install/log_capture.h"
#include "tests/products/pondrel/install/msi/linux_install/recording_command_runner.h"

namespace {

// Splits at line ends as a line reader would: a blank line inside the text stays as an empty
// string, but a final line end adds none. "a\n\nb\n" gives "a", "" and "b", and an empty text
// gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Both sections describe the same package with different releases and sizes, so a parser that read
// on into the second would show 1160.99.1.el7 and 18 M in the results.
const char kTwoSections[] =
    "Loaded plugins: fastestmirror\n"
    "Installed Packages\n"
    "Name        : kernel-devel\n"
    "Arch        : x86_64\n"
    "Version     : 3.10.0\n"
    "Release     : 1160.el7\n"
    "Size        : 1.5 M\n"
    "Summary     : Development package for building kernel modules\n"
    "Description : This package provides kernel headers and makefiles\n"
    "            : sufficient to build modules against the kernel\n"
    "            : package.\n"
    "\n"
    "Available Packages\n"
    "Name        : kernel-devel\n"
    "Version     : 3.10.0\n"
    "Release     : 1160.99.1.el7\n"
    "Size        : 18 M\n";

}  // namespace

TEST(YumInfo, ReadsOnlyTheFirstSectionAndJoinsContinuationLines) {
  YumInfo info;
  info.name = "kernel-devel";
  ASSERT_TRUE(ParseYumInfoSection(Lines(kTwoSections), info));
  EXPECT_EQ(info.name, "kernel-devel");
  EXPECT_EQ(info.attributes[kAttrName], "kernel-devel");
  EXPECT_EQ(info.attributes[kAttrRelease], "1160.el7");
  // 1.5 M is 1.5 * 1024 * 1024 = 1572864 bytes.
  EXPECT_EQ(info.size, 1572864u);
  // A line with nothing before its colon continues the previous field, and the pieces are joined
  // by a single blank.
  EXPECT_EQ(info.attributes[kAttrDescription],
            "This package provides kernel headers and makefiles sufficient to build modules against the kernel "
            "package.");
  // Uses count because operator[] would insert an empty vendor and hide whether the parser had set
  // one.
  EXPECT_EQ(info.attributes.count(kAttrVendor), 0u);
}

TEST(YumInfo, WithoutASectionNothingIsRead) {
  // No lines at all, a message without a section heading, and a heading with no field after it are
  // all refused.
  for (const char* text : {"", "Error: No matching Packages to list\n", "Loaded plugins\nAvailable Packages\n"}) {
    YumInfo info;
    EXPECT_FALSE(ParseYumInfoSection(Lines(text), info)) << text;
    EXPECT_TRUE(info.attributes.empty());
  }
}

// Units are powers of 1024 and case matters: 12 K is 12 * 1024 = 12288, while a small k is ignored
// and leaves 12. Fractions are cut, so 2.9 gives 2. Text, a negative number, an empty value or one
// too large for 64 bits, such as 1e30 M, gives 0, yet the section still counts as read.
TEST(YumInfo, SizeUnits) {
  struct Case {
    const char* line;
    std::uint64_t size;
  } cases[] = {
      {"Size        : 1.5 M", 1572864}, {"Size        : 12 k", 12}, {"Size        : 12 K", 12288},
      {"Size        : 407", 407},       {"Size        : lots", 0},  {"Size        : -3 M", 0},
      {"Size        : 1e30 M", 0},      {"Size        : 2.9", 2},   {"Size        :", 0},
  };
  for (const Case& c : cases) {
    YumInfo info;
    ASSERT_TRUE(ParseYumInfoSection({"Available Packages", c.line}, info));
    EXPECT_EQ(info.size, c.size) << c.line;
  }
}

TEST(YumPackageQuery, AsksTheCacheFirstThenTheRepositoriesAndRemembersWhatIsMissing) {
  RecordingCommandRunner runner;
  runner.Answer("LANG=C yum -C info 'pkg'", "Error: No matching Packages to list\n");
  // The two blanks belong to the command text: this is the same line with the -C option left
  // empty.
  runner.Answer("LANG=C yum  info 'pkg'", "Available Packages\nName : pkg\nVersion : 6.9.17\nSize : 3 K\n");
  YumPackageQuery query("pkg");
  EXPECT_EQ(query.Attribute(kAttrVersion), "6.9.17");
  // Size comes from the answer already loaded for the version, so the count stays at the two runs
  // of the first question: cache, then repositories.
  EXPECT_EQ(query.Size(), 3072u);
  EXPECT_EQ(runner.commands.size(), 2u);
  // Not in the answer: asked once more, then remembered as empty.
  EXPECT_EQ(query.Attribute(kAttrVendor), "");
  EXPECT_EQ(query.Attribute(kAttrVendor), "");
  // The first vendor question repeated both runs, 2 + 2 = 4, and the second added none.
  EXPECT_EQ(runner.commands.size(), 4u);
  EXPECT_EQ(runner.commands[0].kind, "popen");
}

// The name goes inside single quotes, and each quote in it becomes '\'' which closes the string,
// adds an escaped quote and opens it again. The semicolons thus stay part of one argument. No
// answer is set up, so the version is empty and only the command text matters.
TEST(YumPackageQuery, NamesAreQuotedForTheShell) {
  RecordingCommandRunner runner;
  YumPackageQuery query("x'; rm -rf /; '");
  EXPECT_EQ(query.Attribute(kAttrVersion), "");
  ASSERT_FALSE(runner.commands.empty());
  EXPECT_EQ(runner.commands[0].text, "LANG=C yum -C info 'x'\\''; rm -rf /; '\\'''");
}

// A value runs up to the next line that does not begin with a blank, so the description keeps its
// inner line ends and leading blanks. The last field has no such line after it and keeps its final
// line end, hence "0123\n". An absent field gives an empty string.
TEST(AptCache, FieldsTable) {
  const std::string record =
      "Package: vzsdk\n"
      "Version: 7.0.1-2\n"
      "Size: 123456\n"
      "Description-en: SDK for containers\n"
      " It lets tools drive the host.\n"
      " .\n"
      " Second paragraph.\n"
      "Description-md5: 0123\n";
  struct Case {
    const char* field;
    const char* value;
  } cases[] = {
      {"Version", "7.0.1-2"},
      {"Size", "123456"},
      {"Description-en", "SDK for containers\n It lets tools drive the host.\n .\n Second paragraph."},
      {"Description-md5", "0123\n"},
      {"Package", ""},  // on the first line: no line end before it
      {"Maintainer", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseAptCacheAttribute(record, c.field), c.value) << c.field;
}

TEST(AptCache, MissingMaintainerLeavesTheVendorEmptyAndIsLogged) {
  RecordingCommandRunner runner;
  runner.Answer("LANG=C apt-cache show --no-all-versions 'vzsdk'",
                "Package: vzsdk\nVersion: 7.0\nSize: 99\nDescription-en: x\n");
  LogCapture log;
  AptPackageInfo info = LoadAptPackageInfo("vzsdk");
  EXPECT_EQ(info.attributes[kAttrVendor], "");
  EXPECT_EQ(info.attributes[kAttrVersion], "7.0");
  EXPECT_EQ(info.size, 99u);
  EXPECT_NE(log.Text().find("Cannot parse 'Maintainer: ' attribute in apt-cache:\nPackage: vzsdk"), std::string::npos)
      << log.Text();
}

// The third argument is the exit status. After a failure the name still comes from the argument of
// the call, the other values stay empty or 0, and the status goes to the log.
TEST(AptCache, AFailedQueryGivesAnEmptyPackage) {
  RecordingCommandRunner runner;
  runner.Answer("LANG=C apt-cache show --no-all-versions 'nope'", "E: No packages found\n", 100);
  LogCapture log;
  AptPackageInfo info = LoadAptPackageInfo("nope");
  EXPECT_EQ(info.attributes[kAttrName], "nope");
  EXPECT_EQ(info.attributes[kAttrVersion], "");
  EXPECT_EQ(info.size, 0u);
  EXPECT_NE(log.Text().find("Return value: 100"), std::string::npos);
}

// The real tool, where this machine has package lists.
TEST(AptCache, RealGccRecord) {
  // sed prints the version and size in record order, so the two reads below rely on Version
  // standing before Size. The ^ anchor keeps Installed-Size out.
  FILE* oracle =
      popen("LANG=C apt-cache show --no-all-versions gcc 2>/dev/null | sed -n 's/^Version: //p;s/^Size: //p'", "r");
  ASSERT_NE(oracle, nullptr);
  char version[256] = "", size[64] = "";
  bool got = fgets(version, sizeof version, oracle) != nullptr && fgets(size, sizeof size, oracle) != nullptr;
  pclose(oracle);
  if (!got) GTEST_SKIP() << "no package lists for apt-cache";
  // fgets keeps the line end, which would break the string comparison; the size needs no such cut
  // because stoull stops at the first character that is no digit.
  version[strcspn(version, "\n")] = '\0';
  AptPackageInfo info = LoadAptPackageInfo("gcc");
  EXPECT_EQ(info.attributes[kAttrVersion], version);
  EXPECT_EQ(info.size, std::stoull(size));
  // The vendor is taken from the Maintainer field, which carries a mail address, so an @ shows
  // that the field was found.
  EXPECT_NE(info.attributes[kAttrVendor].find('@'), std::string::npos);
}

// The rules of "def_config" and their log lines, detection over release
// files, and the kernel and library versions.
#include "products/pondrel/install/msi/linux_install/distribution.h"

#include <gnu/libc-version.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/core/common/temp_dir.h"
#include "tests/products/pondrel/install/msi/linux_install/log_capture.h"

namespace {

// Holds the texts of a rule as std::string, so the defaulted == compares contents and a whole rule
// list can be checked with one EXPECT_EQ.
struct RuleView {
  std::string name, file, substr;
  int flags;
  bool operator==(const RuleView&) const = default;
};

// Keeps the order of the rules, so comparing views also checks that rules stand in the order in
// which their names first appear.
std::vector<RuleView> Views(const std::vector<DistributionRule>& rules) {
  std::vector<RuleView> views;
  for (const DistributionRule& r : rules) views.push_back({r.name, r.file, r.substr, r.flags});
  return views;
}

// Flag names are accepted in either case: 0x401 is 0x1 for LV_MANUAL plus 0x400 for
// lv_use_yum_install, and the name after the comma adds no bit and no log line. Rule names also
// match in either case, so "X.SUBSTR" and "x.file" fill one rule that keeps the first spelling. In
// the last case "x.substr=" takes 9 characters and the filler 4086, so the first piece ends at
// 4095 and "y.file" begins the next as if on a line of its own.
TEST(DistributionRules, ParseTable) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<RuleView> rules;
    std::vector<std::string> lines;  // log lines, each found whole
  };
  const Case cases[] = {
      {"comment and empty lines", "  # a comment\n\n\t\nx.file=/etc/issue\n", {{"x", "/etc/issue", "", 0}}, {}},
      {"blank before =", "x.file =/etc/issue\n", {{"x", "", "", 0}}, {":unknown parameter: file \n\n"}},
      {"empty value", "x.flags=  \t\r\n", {}, {":bad value: x.flags=\n\n"}},
      {"flags, then flags again", "x.flags=LV_MANUAL|lv_use_yum_install,LV_DEFAULT\n", {{"x", "", "", 0x401}}, {}},
      {"a later flags line replaces",
       "x.flags=LV_MANUAL|lv_use_yum_install,LV_DEFAULT\nx.flags=LV_MANUAL\n",
       {{"x", "", "", 0x1}},
       {}},
      {"unknown parameter still creates the rule",
       "x.color=red\n",
       {{"x", "", "", 0}},
       {":unknown parameter: color\n\n"}},
      {"distr without a point", "DISTR=1\nother=2\n", {}, {":unknown parameter: other\n\n"}},
      {"no = at all", "x.file /etc/issue\n", {}, {}},
      {"value trimmed, key kept", "  X.SUBSTR=  a b \t\r\nx.file=f\n", {{"X", "f", "a b", 0}}, {}},
      {"unknown flag token",
       "x.flags=LV_NONE | LV_UTF8_CHECK\n",
       {{"x", "", "", 0x1000}},
       {":unknown flag: LV_NONE\n\n"}},
      {"no final line feed", "x.file=/a", {{"x", "/a", "", 0}}, {}},
      {"a line longer than 4095 goes in pieces",
       "x.substr=" + std::string(4095 - 9, 'a') + "y.file=/b\n",
       {{"x", "", std::string(4095 - 9, 'a'), 0}, {"y", "/b", "", 0}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so a line logged by an earlier case cannot satisfy or spoil
    // this one.
    LogCapture log;
    EXPECT_EQ(Views(ParseDistributionRuleText(c.text)), c.rules);
    for (const std::string& line : c.lines) EXPECT_NE(log.Text().find(line), std::string::npos) << log.Text();
    // A case without expected lines demands silence; a case with lines only demands that they
    // occur.
    if (c.lines.empty()) {
      EXPECT_EQ(log.Text(), "");
    }
  }
}

// All three names are known, so none is logged, and together they set just the one bit 0x20.
TEST(DistributionRules, ShippedFlagNamesWithoutBitsAddNothingQuietly) {
  LogCapture log;
  auto rules = ParseDistributionRuleText("u.flags=LV_TUNE_CJK_TERMINAL | LV_CHECK_32BIT_PAM | LV_DEFAULT\n");
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].flags, 0x20);
  EXPECT_EQ(log.Text(), "");
}

// The rules are tried in the order a, t, broken, b, l. The file of a is missing, t has its text on
// the third line, and broken has no substr and is only logged. Both b and l would match, so
// finding b shows that the first match wins.
TEST(DistributionDetection, FirstMatchingRuleOfTheFirstTwoLines) {
  TempDir dir("release");
  const std::string second = dir.Write("second", "Welcome\nRed Hat release 8.4\n");
  const std::string third = dir.Write("third", "a\nb\nrelease 8\n");
  const std::string longFirst = dir.Write("long", std::string(127, 'x') + "release 8\n");
  std::string text = "a.file=" + dir.Path("missing") + "\na.substr=release\n" + "t.file=" + third +
                     "\nt.substr=release 8\n" + "broken.file=" + second + "\n" + "b.file=" + second +
                     "\nb.substr=release 8\nb.flags=LV_USE_YUM_INSTALL\n" + "l.file=" + longFirst +
                     "\nl.substr=release 8\n";
  std::vector<DistributionRule> rules = ParseDistributionRuleText(text);
  LogCapture log;
  const DistributionRule* found = MatchDistributionRules(rules);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, "b");
  EXPECT_NE(log.Text().find(":Broken linux description: broken\n"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find(":b system detected, flags = 1024\n"), std::string::npos) << log.Text();

  // The rest of a first line longer than 127 bytes counts as the second piece.
  std::vector<DistributionRule> onlyLong(rules.end() - 1, rules.end());
  // This is rule l alone, which the earlier b hid in the full list.
  EXPECT_NE(MatchDistributionRules(onlyLong), nullptr);
  // Text on the third line only: no match, logged each time.
  std::vector<DistributionRule> onlyThird(rules.begin() + 1, rules.begin() + 2);
  LogCapture unknown;
  EXPECT_EQ(MatchDistributionRules(onlyThird), nullptr);
  EXPECT_EQ(MatchDistributionRules(onlyThird), nullptr);
  std::string lines = unknown.Text();
  size_t first = lines.find(":Unknown system detected\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(lines.find(":Unknown system detected\n", first + 1), std::string::npos);
}

// The number is major << 16, minor << 8 and patch added up, with the patch held at 255. Unlimited,
// 4.19.300 would give 267308 and pass 4.20.0 at 267264; limited, it gives 267263 and stays below.
// A release with fewer than three parts gives 0, and a part may be octal or hexadecimal, as 010
// for 8 and 0x10 for 16.
TEST(KernelVersion, NumbersOrderAsTheirParts) {
  struct Case {
    const char* release;
    int number;
  };
  const Case cases[] = {
      {"4.18.0-348.el8.x86_64", (4 << 16) + (18 << 8)},
      {"3.10.0-1160.el7.x86_64", (3 << 16) + (10 << 8)},
      {"5.4", 0},
      {"4.19.300", (4 << 16) + (19 << 8) + 255},
      {"4.20.0", (4 << 16) + (20 << 8)},
      {"010.0x10.1", (8 << 16) + (16 << 8) + 1},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    EXPECT_EQ(KernelVersionNumberOf(c.release), c.number);
  }
  EXPECT_LT(KernelVersionNumberOf("4.19.300"), KernelVersionNumberOf("4.20.0"));
  int a = 0, b = 0, c = 0;
  ASSERT_TRUE(ParseKernelVersion("4.19.300-1", a, b, c));
  // The limit of 255 is already applied to the parsed part, not just to the combined number.
  EXPECT_EQ(std::tie(a, b, c), std::make_tuple(4, 19, 255));
  EXPECT_FALSE(GetKernelRelease().empty());
  EXPECT_EQ(GetKernelVersionNumber(), KernelVersionNumberOf(GetKernelRelease().c_str()));
}

TEST(LinkedLibrary, PathOfAProgramNamedWithAQuote) {
  TempDir dir("ldd");
  // The blank and the apostrophe would break a shell command that merely puts single quotes around
  // the name. The cp below uses double quotes, in which an apostrophe is an ordinary character.
  const std::string program = dir.Path("it's ls");
  ASSERT_EQ(system(("cp /bin/ls \"" + program + "\"").c_str()), 0);
  std::string path = FindLinkedLibraryPath(program.c_str(), "libc.so.6");
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], '/');
  EXPECT_NE(path.find("libc.so.6"), std::string::npos);
  // A library the program does not link gives an empty path.
  EXPECT_EQ(FindLinkedLibraryPath(program.c_str(), "libnothing.so.9"), "");
}

TEST(GlibcVersion, ThisMachinesVersion) {
  LogCapture log;
  char* version = GetGlibcVersion();
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version, gnu_get_libc_version());
  EXPECT_NE(log.Text().find(std::string(":glibc version: ") + gnu_get_libc_version() + "\n"), std::string::npos);
  // The caller owns the returned text and releases it with free, so it has to come from the malloc
  // family.
  free(version);
}

}  // namespace

/*
 * Checks how UTF-16 messages become console text: the conversion and its cache, the choice of
 * converter and language, and the cut to a column width. Plain conversions are called directly in
 * the test process. Cases that depend on the locale, on a failing converter or on the text
 * interface run a probe program, whose output and log lines are compared whole. A process for each
 * such case keeps the converter chosen in one from reaching another.
 */
#include "products/pondrel/install/msi/linux_install/console_text.h"

#include <gtest/gtest.h>

#include "log_capture.h"
#include "tests/core/common/probe_runner.h"

namespace {

// A no-break space becomes a plain space in a message, while other letters turn into UTF-8.
// EXPECT_EQ on the two char pointers compares addresses, so it proves that the second call returns
// the cached text and not an equal copy.
TEST(ConsoleText, MessagesConvertOnceAndStayCached) {
  static const unsigned short message[] = {u'a', 0x00A0, u'b', 0x00E9, 0};
  const char* first = ConsoleText(message, 0);
  EXPECT_STREQ(first, "a b\xC3\xA9");
  EXPECT_EQ(ConsoleText(message, 0), first);
  EXPECT_EQ(ConsoleText(message, 40), first) << "no cut without the text interface";
}

TEST(ConsoleText, EmptyAndUnconvertibleTextsGiveTheEmptyText) {
  static const unsigned short empty[] = {0};
  // A high surrogate with no partner cannot be converted. The whole message is then given up,
  // including the valid 'x' before it, and the failure is logged.
  static const unsigned short lone_surrogate[] = {u'x', 0xD800, 0};
  LogCapture log;
  EXPECT_STREQ(ConsoleText(nullptr, 0), "");
  EXPECT_STREQ(ConsoleText(empty, 0), "");
  EXPECT_STREQ(ConsoleText(lone_surrogate, 0), "");
  EXPECT_NE(log.Text().find(":String  conversion failed\n"), std::string::npos);
}

TEST(ConsoleText, StringsAreConvertedWhole) {
  // Unlike a message, a string keeps its no-break space, as the bytes C2 A0. The result is a heap
  // copy that the caller frees.
  char* text = ToConsoleText(Common::UString{u'n', 0x00A0, 0x20AC});
  EXPECT_STREQ(text, "n\xC2\xA0\xE2\x82\xAC");
  free(text);
}

// The probe with a chosen language (LANG) and a UTF-8 character type, so
// that column widths do not depend on the machine.
ProbeResult RunConsoleProbe(const char* command, const char* lang = "C") {
  // LC_ALL would override both LANG and LC_CTYPE, so it is removed from the environment first.
  return RunProbe("/usr/bin/env",
                  {"-u", "LC_ALL", "LANG=" + std::string(lang), "LC_CTYPE=C.UTF-8", CONSOLE_TEXT_PROBE, command}, {});
}

// The log lines (without their stamps) in the order written.
std::string LogLines(const std::string& err) {
  std::string lines;
  for (std::size_t start = 0; start < err.size();) {
    std::size_t end = err.find('\n', start);
    // A last line without a line end is still taken.
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(start, end - start);
    const std::size_t colon = line.find("+0000:");
    // The stamp ends with the six characters "+0000:", and the text after them is kept. Lines
    // without a stamp are dropped, so other error output does not disturb the comparison.
    if (colon != std::string::npos) lines += line.substr(colon + 6) + "\n";
    start = end + 1;
  }
  return lines;
}

TEST(ConsoleTextProbe, OneMessageOnePointerAndEnglishForTheCLocale) {
  ProbeResult r = RunConsoleProbe("pointer");
  ASSERT_TRUE(r.Exited(0)) << r.err;
  EXPECT_EQ(r.out,
            "init 1\n"
            "One message same\n"
            "a b c d e f g h i j k l m n o p q r s t u v w x y z\n"
            "languages en\n");
  EXPECT_EQ(LogLines(r.err), "Default text converter created OK.\n");
}

TEST(ConsoleTextProbe, LettersTheCodePageLacksSwitchToEnglish) {
  ProbeResult r = RunConsoleProbe("english");
  ASSERT_TRUE(r.Exited(0)) << r.err;
  EXPECT_EQ(r.out,
            "init 1\n"
            "languages en\n"
            "a b c d e f g h i j k l m n o p q r s t u v w x y z\n");
  // The order matters: the default converter fails first, and forcing English then makes a second
  // attempt succeed.
  EXPECT_EQ(LogLines(r.err),
            "Default text converter error. Switching to English.\n"
            "English texts are forced. Converter created OK.\n");
}

TEST(ConsoleTextProbe, WithoutADefaultConverterUtf8IsTheLastResort) {
  ProbeResult r = RunConsoleProbe("utf8");
  ASSERT_TRUE(r.Exited(0)) << r.err;
  // Initialisation reports 0, yet the text still comes out, as UTF-8. A caller can go on
  // converting after that result.
  EXPECT_EQ(r.out, "init 0\nx\xC3\xA9\n");
  EXPECT_EQ(LogLines(r.err),
            "Default text converter error. Switching to English.\n"
            "Use UTF8 text converter.\n");
}

TEST(ConsoleTextProbe, CutsToTheWidthWhileTheTextInterfaceRuns) {
  ProbeResult r = RunConsoleProbe("cut");
  ASSERT_TRUE(r.Exited(0)) << r.err;
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
  // Three alphabets and 12 letters make 90 columns. Cut to 74, the text keeps 71 letters and gives
  // the last three columns to the dots.
  const std::string longer = alphabet + alphabet + alphabet + alphabet.substr(0, 12);
  // The dots are taken off the width first. At width 6 three columns remain: "ab" fills two and
  // the two-column character does not fit, so the result is 5 columns wide. At width 7 four remain
  // and it is kept.
  EXPECT_EQ(r.out, "74: " + longer + " (90 columns, cached)\n" + "74: " + longer.substr(0, 71) +
                       "... (74 columns, new)\n" +
                       "74: short (5 columns, cached)\n"
                       // A width is at least three columns: room for the dots.
                       "1: ... (3 columns, new)\n"
                       "2: ... (3 columns, new)\n"
                       // U+1F600 takes two columns and two units: kept or dropped whole.
                       "5: ab... (5 columns, new)\n"
                       "6: ab... (5 columns, new)\n"
                       "7: ab\xF0\x9F\x98\x80... (7 columns, new)\n"
                       // The accent among the units the dots replace frees no column.
                       "6: abc... (6 columns, new)\n");
}

TEST(ConsoleTextProbe, ScreenWidthsComeFromNewt) {
  ProbeResult r = RunConsoleProbe("screen");
  ASSERT_TRUE(r.Exited(0)) << r.err;
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
  const std::string longer = alphabet + alphabet + alphabet + alphabet.substr(0, 12);
  // Negative widths are relative to the screen: -1 gives the full 80 columns and -2 six fewer. The
  // last line shows the minimum of three columns holding for a relative width too.
  EXPECT_EQ(r.out, "-1: " + longer.substr(0, 77) + "... (80 columns, new)\n" + "-2: " + longer.substr(0, 71) +
                       "... (74 columns, new)\n" + "-2: ... (3 columns, new)\n");
}

// A character beyond U+FFFF counts as two units here, so this length need not agree with the
// column counts used for cutting.
TEST(ConsoleTextProbe, MessageLengthsCountUtf16Units) {
  ProbeResult r = RunConsoleProbe("length");
  ASSERT_TRUE(r.Exited(0)) << r.err;
  EXPECT_EQ(r.out, "4 0\n");
}

}  // namespace

// Dialogs on the real newt screen: each case runs a probe in a tmux session of
// 80 x 24 inside the throw-away root, waits for a text, captures the screen
// and sends keys, step by step, and reads the dialog's answer at the end.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/e2e/screen_session.h"

using namespace E2e;

namespace {

// The name goes into the shell command unquoted, so it must stay one plain word such as rows7;
// only the probe's path is quoted.
std::string Dialog(const std::string& name) { return ShellQuote(DIALOG_PROBE) + " " + name + " /tmp/probe.result"; }

// The keys of a step go out after its screen is captured, so screens[i] shows the state before the
// keys of step i. What the last keys did can be read only from the result.
class NewtScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps gtest from running the test body, so no case has to check for root
    // itself.
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away root";
  }
};

TEST_F(NewtScreen, TwoButtonBoxAnswersPerButtonAndStaysOpenAfterF12) {
  // Both steps wait for the same text, which is on the screen before F12 is sent. The text alone
  // could not tell a box that stayed open from one that had not yet seen the key, hence
  // Await::Handled on the second step.
  ScreenSession first =
      RunOnScreen(Dialog("two-buttons"), {{"Choose a button.", "F12"}, {"Choose a button.", "Enter", Await::Handled}});
  // The count comes first and is fatal: with no screens the loop below would pass without checking
  // anything, and other cases index the list directly.
  ASSERT_EQ(first.screens.size(), 2u) << first.err;
  for (const std::string& screen : first.screens) {
    EXPECT_TRUE(Shows(screen, "Question")) << screen;
    EXPECT_TRUE(Shows(screen, "First")) << screen;
    EXPECT_TRUE(Shows(screen, "Second")) << screen;
  }
  EXPECT_EQ(first.result, "0\n");

  // The counterpart of the first run: one Tab moves the focus on, so Enter answers 1 for the
  // second button instead of 0.
  ScreenSession second = RunOnScreen(Dialog("two-buttons"), {{"Choose a button.", "Tab Enter"}});
  EXPECT_EQ(second.result, "1\n") << second.err;
}

TEST_F(NewtScreen, SevenRowsScrollInSixAndSixShowWhole) {
  ScreenSession seven = RunOnScreen(Dialog("rows7"), {{"row1", "Enter"}});
  ASSERT_EQ(seven.screens.size(), 1u) << seven.err;
  for (int i = 1; i <= 6; ++i) EXPECT_TRUE(Shows(seven.screens[0], "row" + std::to_string(i))) << seven.screens[0];
  // Enter is the only key sent and the capture precedes it, so the list still stands at its top
  // and row7 must be out of view.
  EXPECT_FALSE(Shows(seven.screens[0], "row7")) << seven.screens[0];
  EXPECT_EQ(seven.result, "0\n");

  ScreenSession six = RunOnScreen(Dialog("rows6"), {{"row1", "Enter"}});
  ASSERT_EQ(six.screens.size(), 1u) << six.err;
  for (int i = 1; i <= 6; ++i) EXPECT_TRUE(Shows(six.screens[0], "row" + std::to_string(i))) << six.screens[0];
  // The scrolling box is two columns wider than the plain one: its bar.
  auto width = [](const std::string& screen) {
    // Takes the text from row1 to the end of its line, not a number. Whatever stands left of the
    // row therefore does not count, and a failure prints both rows. The row must be on the screen,
    // as the step's wait for row1 ensures; without it substr would throw.
    size_t row = screen.find("row1");
    size_t end = screen.find('\n', row);
    return screen.substr(row, end - row);
  };
  EXPECT_NE(width(seven.screens[0]), width(six.screens[0]));
}

// The answers run the other way round than in the two-button box: the second button, focused at
// the start, gives 0 and the first gives 1.
TEST_F(NewtScreen, LongTextShowsTheDeleteLabelsWithFocusOnTheSecond) {
  ScreenSession session = RunOnScreen(Dialog("long-text"), {{"Line 1 of the long text.", "Enter"}});
  ASSERT_EQ(session.screens.size(), 1u) << session.err;
  const std::string& screen = session.screens[0];
  EXPECT_TRUE(Shows(screen, "Uninstall")) << screen;
  EXPECT_TRUE(Shows(screen, "\u2382Delete")) << screen;
  EXPECT_TRUE(Shows(screen, "Do \u2382not delete")) << screen;
  EXPECT_FALSE(Shows(screen, "Line 40 of")) << "the text scrolls";
  // Enter takes the focused button: the second, "do not delete".
  EXPECT_EQ(session.result, "0\n");

  // BTab goes back from the second button to the first before Enter takes it.
  ScreenSession first = RunOnScreen(Dialog("long-text"), {{"Line 1 of the long text.", "BTab Enter"}});
  EXPECT_EQ(first.result, "1\n") << first.err;
}

TEST_F(NewtScreen, GridBoxFocusesItsComponentAndTheCheckboxRowToggles) {
  // Focus starts on the checkbox: Space clears it, two tabs reach the second button.
  ScreenSession session =
      RunOnScreen(Dialog("checkbox"), {{"Option text", "Space"}, {"[ ] Option text", "Tab Tab Enter"}});
  ASSERT_EQ(session.screens.size(), 2u) << session.err;
  EXPECT_TRUE(Shows(session.screens[0], "[*] Option text")) << session.screens[0];
  EXPECT_TRUE(Shows(session.screens[0], "Pick them.")) << session.screens[0];
  EXPECT_EQ(session.result, "10\n");
}

TEST_F(NewtScreen, StatusWindowStaysUntilClosed) {
  ScreenSession session =
      RunOnScreen(Dialog("status"), {{"Working on it...", "Space", Await::Handled}, {"closed", "Space"}});
  ASSERT_EQ(session.screens.size(), 2u) << session.err;
  EXPECT_TRUE(Shows(session.screens[0], "Working on it...")) << session.screens[0];
  // This screen is captured once "closed" shows, so the missing text means the window was taken
  // down and not that the capture came too early.
  EXPECT_FALSE(Shows(session.screens[1], "Working on it...")) << session.screens[1];
  EXPECT_EQ(session.result, "0\n");
}

TEST_F(NewtScreen, ConsoleTextOfWidthMinusTwoEndsInDotsAt74Columns) {
  ScreenSession session = RunOnScreen(Dialog("console-cut"), {{"...", "Space"}});
  ASSERT_EQ(session.screens.size(), 1u) << session.err;
  const std::string& screen = session.screens[0];
  const std::string row = screen.substr(0, screen.find('\n'));
  // rfind with position 0 can match only at the very start, so this is a prefix test and the text
  // must begin in the first column.
  EXPECT_EQ(row.rfind("Type of transport that will be used for agent registration.", 0), 0u) << row;
  // The dots count towards the 74: the sentence checked above fills 59 columns, 12 more belong to
  // the text that follows it, and the last 3 are the dots.
  EXPECT_EQ(row.size(), 74u) << row;
  EXPECT_EQ(row.substr(row.size() - 3), "...") << row;
  EXPECT_EQ(session.result, "0\n");
}

TEST_F(NewtScreen, EntryShowsTheRootTextAndTheHelpLine) {
  // The assignment stays outside ShellQuote, because the shell would take a quoted one for the
  // name of a command. This case does not go through Dialog, so no result path is passed and no
  // answer is checked.
  ScreenSession session = RunOnScreen(std::string("DORNICK_PROBE_PAUSE=1 ") + ShellQuote(DORNICK_ENTRY_PROBE),
                                      {{"Qirel Davidoviza Rodiz Setup", ""}}, false);
  ASSERT_EQ(session.screens.size(), 1u) << session.err;
  const std::string& screen = session.screens[0];
  EXPECT_EQ(screen.rfind("Qirel Davidoviza Rodiz Setup Powered by Zorvani Velmarch Engine", 0), 0u) << screen;
  // Starting at size - 2 steps over the newline that ends the screen, so lastRow is the one before
  // the last row. For "a\nb\n" the search starts at 2 and finds 1; the find below then sees only
  // the last row and cannot match the help line higher up.
  size_t lastRow = screen.rfind('\n', screen.size() - 2);
  EXPECT_NE(screen.find("<Tab>/<Shift+Tab> between elements   |   <Space> selects", lastRow), std::string::npos)
      << screen;
}

// A bound function called with floating-point variadic arguments, first
// resolved by its stub, then through the stored address.
TEST_F(NewtScreen, VariadicFloatingPointArgumentsPassThroughTheStubs) {
  // An integer stands between the two floating-point values, so mixing up the two kinds of
  // argument would show in the text. The second call prints other numbers, so its step cannot be
  // met by the first call's text.
  ScreenSession session = RunOnScreen(
      Dialog("float-arguments"), {{"first 2.50 and 7, then -0.5", "Space"}, {"first 3.25 and 8, then 1.5", "Space"}});
  EXPECT_EQ(session.screens.size(), 2u) << session.err;
  EXPECT_EQ(session.result, "0\n");
}

// Progress windows and the package sinks.
TEST_F(NewtScreen, ProgressWindowShowsItsBarForwardOnly) {
  ScreenSession session = RunOnScreen(
      Dialog("progress"),
      {{"Progress status", "Space"}, {" 40%", "Space"}, {"100%", "Space"}, {"100%", "Space", Await::Handled}});
  ASSERT_EQ(session.screens.size(), 4u) << session.err;
  const std::string& first = session.screens[0];
  EXPECT_TRUE(Shows(first, "Building modules")) << first;
  EXPECT_TRUE(Shows(first, "Compiling the module.")) << first;
  // The blanks are part of the check: a bare "0%" would also be found in " 40%" and "100%".
  EXPECT_TRUE(Shows(first, "  0%")) << first;
  EXPECT_TRUE(Shows(session.screens[1], " 40%")) << session.screens[1];
  // 40 after 100 leaves the bar where it was.
  EXPECT_TRUE(Shows(session.screens[3], "100%")) << session.screens[3];
  EXPECT_FALSE(Shows(session.screens[3], " 40%")) << session.screens[3];
  EXPECT_EQ(session.result, "100\n");
}

TEST_F(NewtScreen, PackageSinkShowsTheNameSizeSummaryAndBothBars) {
  ScreenSession session = RunOnScreen(Dialog("rpm-progress"), {{"agent-core", "Space"}, {"agent-tools", "Space"}});
  ASSERT_EQ(session.screens.size(), 2u) << session.err;
  const std::string& first = session.screens[0];
  for (const char* text : {"Installing packages", "Name:", "Size:", "Summary:", "Package progress", "Overall progress",
                           "agent-core", "100", "The core services of the agent"})
    EXPECT_TRUE(Shows(first, text)) << text << "\n" << first;
  // Half of the first package: 50% of it, 12% of the whole (50 of 400).
  EXPECT_TRUE(Shows(first, " 50%")) << first;
  // 50 of 400 is 12.5%, shown cut down to 12.
  EXPECT_TRUE(Shows(first, " 12%")) << first;
  const std::string& second = session.screens[1];
  EXPECT_TRUE(Shows(second, "300")) << second;
  // With the first package done, 100 of 400 gives 25% overall, while the second package, of size
  // 300, starts its own bar again at 0%.
  EXPECT_TRUE(Shows(second, " 25%")) << second;
  EXPECT_TRUE(Shows(second, "  0%")) << second;
  EXPECT_EQ(session.result, "0\n");
}

TEST_F(NewtScreen, StatusSinkShowsEachPackageAndCloses) {
  // Each step once the probe waits for its key: a window missing then ends the run.
  ScreenSession session = RunOnScreen(Dialog("status-progress"), {{"old-agent-one", "Space", Await::Handled},
                                                                  {"old-agent-two", "Space", Await::Handled},
                                                                  {"closed", "Space", Await::Handled}});
  ASSERT_EQ(session.screens.size(), 3u) << session.err;
  EXPECT_TRUE(Shows(session.screens[0], "Removing packages")) << session.screens[0];
  // The step's wait already proves that the second name is shown; what is left to check is that
  // the first did not stay beside it.
  EXPECT_FALSE(Shows(session.screens[1], "old-agent-one")) << session.screens[1];
  EXPECT_FALSE(Shows(session.screens[2], "old-agent-two")) << session.screens[2];
  // The title must go along with the name, since an emptied window left open would still show it.
  EXPECT_FALSE(Shows(session.screens[2], "Removing packages")) << session.screens[2];
  EXPECT_EQ(session.result, "0\n");
}

}  // namespace

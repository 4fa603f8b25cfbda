/*
 * Checks what the dialogs do when the text interface has not been started: they print their text
 * and return a preset answer instead of waiting for a key. Captured command output passes through
 * two steps, which are tested singly and then together. ReadWholeFile turns a stream into heap
 * text with its line ends doubled, and CreateMessageTextbox prints such text with the extra line
 * ends turned into blanks. The remaining tests compare standard output, standard error and the
 * answer of each dialog. No test here may start the interface, since the expected texts hold only
 * without it.
 */
#include "products/pondrel/install/msi/linux_install/newt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "products/pondrel/install/msi/linux_install/temp_files.h"

namespace {

// The stream is returned positioned at its end, so its readers have to go back to the start
// themselves. The caller closes it.
FILE* StreamWith(const std::string& content) {
  FILE* stream = tmpfile();
  fwrite(content.data(), 1, content.size(), stream);
  return stream;
}

// Blanks and tabs at the start of a line are dropped and each line end is written twice. A last
// line without an end gets a single one, and an empty stream gives an empty string, not null.
TEST(TextModeDialogs, ReadWholeFileDropsIndentAndDoublesLineEnds) {
  struct Case {
    const char* content;
    const char* expected;
  };
  const Case cases[] = {
      {"  x\ny\n", "x\n\ny\n\n"},
      {"\t \tindented\n", "indented\n\n"},
      {"last line open", "last line open\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    FILE* stream = StreamWith(c.content);
    char* text = ReadWholeFile(stream);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.expected) << c.content;
    // The text is allocated with malloc and belongs to the caller.
    free(text);
    fclose(stream);
  }
}

// In a run of line ends all but the last become blanks, so the three after "a" print as two blanks
// and one line end. Nothing is drawn, so the returned component is null.
TEST(TextModeDialogs, MessageTextJoinsBlankLinesIntoBlanks) {
  struct Case {
    const char* text;
    const char* printed;
  };
  const Case cases[] = {
      // A message is a line of its own: one without a line end gets one.
      {"a\n\n\nb", "a  \nb\n"},
      {"one\ntwo\n", "one\ntwo\n"},
      {"p\n\nq\n\n", "p \nq \n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(CreateMessageTextbox(strdup(c.text)), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
  }
}

// Both steps in sequence: "error: failed" first gets two line ends, then the first of them becomes
// the blank seen before the line end.
TEST(TextModeDialogs, FileInErrorBoxPrintsTheCapturedOutput) {
  FILE* stream = StreamWith("  error: failed\ndetail\n");
  testing::internal::CaptureStdout();
  ShowFileInErrorBox(stream);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error: failed \ndetail \n");
  fclose(stream);
}

// Each dialog without the text interface: what it prints where, and its answer.
TEST(TextModeDialogs, EachDialogPrintsItsTextAndGivesItsPresetAnswer) {
  // The calls are kept as plain function pointers, so the lambdas cannot capture anything. Those
  // around dialogs without an answer return 0 to fit the same table.
  struct Case {
    const char* name;
    int (*call)();
    int answer;
    std::string out;
    std::string err;
  };
  const std::string longText(2500, 'l');
  static const std::string* longTextRef = &longText;
  const Case cases[] = {
      {"AskUser default first", [] { return int(AskUser("T", "x", "b", nullptr, "1", "2", false)); }, 0, "", ""},
      {"AskUser default second", [] { return int(AskUser("T", "x", nullptr, nullptr, "1", "2", true)); }, 1, "", ""},
      {"AskUserWithGrid default first",
       [] { return int(AskUserWithGrid("T", "x", nullptr, nullptr, "1", "2", false, nullptr, nullptr)); }, 0, "", ""},
      {"AskUserWithGrid default second",
       [] { return int(AskUserWithGrid("T", "x", nullptr, nullptr, "1", "2", true, nullptr, nullptr)); }, 1, "", ""},
      {"AskWithLongText", [] { return AskWithLongText("T", "long", 0, 1); }, 1, "", ""},
      {"ShowErrorBox with details",
       [] {
         // The blank line within the details is kept here, unlike in the message text box, and a
         // missing line end is added.
         ShowErrorBox("failed", "why\n\nmore", "OK");
         return 0;
       },
       0, "failed\nwhy\n\nmore\n", ""},
      {"ShowErrorBox without details",
       [] {
         ShowErrorBox("failed", nullptr, "OK");
         return 0;
       },
       0, "failed\n", ""},
      {"ShowErrorWithDetails",
       [] {
         ShowErrorWithDetails("failed", "why", nullptr);
         return 0;
       },
       0, "failed\nwhy\n", ""},
      {"ShowMessage",
       [] {
         ShowMessage("note", "OK", "Title");
         return 0;
       },
       0, "note\n", ""},
      {"ShowInfo",
       [] {
         ShowInfo("info", "OK");
         return 0;
       },
       0, "info\n", ""},
      {"ShowWarning",
       [] {
         ShowWarning("careful", "OK");
         return 0;
       },
       0, "careful\n", ""},
      {"ShowStatusWindow",
       [] {
         // The status text is left without a line end, and closing the window later prints "Done"
         // and ends the line.
         ShowStatusWindow(50, 5, nullptr, "%s %d", "step", 2);
         return 0;
       },
       0, "step 2", ""},
      {"ShowStatusWindow past its first buffer",
       [] {
         // 2500 characters must come out whole, so the text may not be cut to the size of the
         // first buffer.
         ShowStatusWindow(50, 5, nullptr, "%s", longTextRef->c_str());
         return 0;
       },
       0, longText, ""},
      {"CloseStatusWindow",
       [] {
         CloseStatusWindow();
         return 0;
       },
       0, "Done\n", ""},
      {"ShowFatalError",
       [] {
         ShowFatalError("fatal %s", "x");
         return 0;
       },
       0, "", "fatal x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int answer = c.call();
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
  }
}

// In contrast to the status window, a fatal error has a fixed limit: of 5000 characters 4095 are
// printed, and the line end still follows.
TEST(TextModeDialogs, FatalErrorGoesToStandardErrorCut) {
  testing::internal::CaptureStderr();
  ShowFatalError("%s %d", "failed", 2);
  ShowFatalError("%s", std::string(5000, 'z').c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed 2\n" + std::string(4095, 'z') + "\n");
}

}  // namespace

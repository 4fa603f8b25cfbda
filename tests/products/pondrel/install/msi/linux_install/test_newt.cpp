#include "products/pondrel/install/msi/linux_install/newt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "products/pondrel/install/msi/linux_install/temp_files.h"

namespace {

FILE* StreamWith(const std::string& content) {
  FILE* stream = tmpfile();
  fwrite(content.data(), 1, content.size(), stream);
  return stream;
}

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
    free(text);
    fclose(stream);
  }
}

TEST(TextModeDialogs, MessageTextJoinsBlankLinesIntoBlanks) {
  struct Case {
    const char* text;
    const char* printed;
  };
  const Case cases[] = {
      {"a\n\n\nb", "a  \nb"},
      {"one\ntwo\n", "one\ntwo\n"},
      {"p\n\nq\n\n", "p \nq \n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(CreateMessageTextbox(strdup(c.text)), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
  }
}

TEST(TextModeDialogs, FileInErrorBoxPrintsTheCapturedOutput) {
  FILE* stream = StreamWith("  error: failed\ndetail\n");
  testing::internal::CaptureStdout();
  ShowFileInErrorBox(stream);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error: failed \ndetail \n");
  fclose(stream);
}

TEST(TextModeDialogs, FatalErrorGoesToStandardErrorCut) {
  testing::internal::CaptureStderr();
  ShowFatalError("%s %d", "failed", 2);
  ShowFatalError("%s", std::string(5000, 'z').c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed 2\n" + std::string(4095, 'z') + "\n");
}

}  // namespace

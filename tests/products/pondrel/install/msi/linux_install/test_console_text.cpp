#include "products/pondrel/install/msi/linux_install/console_text.h"

#include <gtest/gtest.h>

#include "log_capture.h"

namespace {

TEST(ConsoleText, MessagesConvertOnceAndStayCached) {
  static const unsigned short message[] = {u'a', 0x00A0, u'b', 0x00E9, 0};
  const char* first = ConsoleText(message, 0);
  EXPECT_STREQ(first, "a b\xC3\xA9");
  EXPECT_EQ(ConsoleText(message, 0), first);
  EXPECT_EQ(ConsoleText(message, 40), first) << "no cut without the text interface";
}

TEST(ConsoleText, EmptyAndUnconvertibleTextsGiveTheEmptyText) {
  static const unsigned short empty[] = {0};
  static const unsigned short lone_surrogate[] = {u'x', 0xD800, 0};
  LogCapture log;
  EXPECT_STREQ(ConsoleText(nullptr, 0), "");
  EXPECT_STREQ(ConsoleText(empty, 0), "");
  EXPECT_STREQ(ConsoleText(lone_surrogate, 0), "");
  EXPECT_NE(log.Text().find(":String  conversion failed\n"), std::string::npos);
}

TEST(ConsoleText, StringsAreConvertedWhole) {
  char* text = ToConsoleText(Common::UString{u'n', 0x00A0, 0x20AC});
  EXPECT_STREQ(text, "n\xC2\xA0\xE2\x82\xAC");
  free(text);
}

}  // namespace

/*
 * Checks that Format builds descr from a printf-style text and also sends it to the log. The
 * stored text ends at 4095 characters, any prefix included, while the log line of a plain Error
 * stays whole. Copies, including the one made by a throw, keep their own description, and descr is
 * null until Format has run.
 */
#include "products/pondrel/install/msi/linux_install/error.h"

#include <gtest/gtest.h>

#include <cstring>

#include "log_capture.h"

namespace {

TEST(InstallerError, InternalErrorDescriptionHasFileAndLine) {
  LogCapture log;
  InternalError error("x", 80);
  error.Format("%s", "abc");
  EXPECT_STREQ(error.descr, "Internal error at x:80: abc");
  std::string text = log.Text();
  EXPECT_NE(text.find(":Internal error at x:80: abc\n"), std::string::npos) << text;
  // The first and the last occurrence are the same, so the text was logged once.
  EXPECT_EQ(text.find("abc"), text.rfind("abc")) << "logged more than once: " << text;
}

TEST(InstallerError, DescriptionIsCutButLogLineIsNot) {
  struct Case {
    const char* name;
    size_t length;
    size_t stored;
  };
  const Case cases[] = {
      {"short", 10, 10},
      {"limit", 4095, 4095},
      {"one over", 4096, 4095},
      {"long", 5000, 4095},
  };
  for (const Case& c : cases) {
    LogCapture log;
    std::string text(c.length, 'd');
    Error error;
    // As with snprintf, the result is the full length even when the stored text is cut: 4096 is
    // returned while 4095 characters are kept.
    EXPECT_EQ(error.Format("%s", text.c_str()), static_cast<int>(c.length)) << c.name;
    ASSERT_NE(error.descr, nullptr);
    EXPECT_EQ(strlen(error.descr), c.stored) << c.name;
    EXPECT_NE(log.Text().find(":" + text + "\n"), std::string::npos) << c.name;
  }
}

TEST(InstallerError, InternalErrorTextIsCutAfterThePrefix) {
  InternalError error("src/file.cpp", 12345);
  error.Format("%s", std::string(5000, 't').c_str());
  std::string descr = error.descr;
  EXPECT_EQ(descr.size(), 4095u);
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(descr.rfind("Internal error at src/file.cpp:12345: t", 0), 0u);
}

TEST(InstallerError, ThrownCopiesKeepTheDescription) {
  try {
    InternalError error("y", 7);
    error.Format("lost %d", 3);
    throw error;
  } catch (const FatalError& caught) {
    EXPECT_STREQ(caught.descr, "Internal error at y:7: lost 3");
    // Caught through the base class, yet the object is still an InternalError with its file and
    // line.
    const auto* internal = dynamic_cast<const InternalError*>(&caught);
    ASSERT_NE(internal, nullptr);
    EXPECT_STREQ(internal->file, "y");
    EXPECT_EQ(internal->line, 7);
  }
}

TEST(InstallerError, SecondFormatReplacesTheDescription) {
  Error first;
  first.Format("old");
  Error copy = first;
  first.Format("new %s", "text");  // reported as an assertion, nothing thrown
  EXPECT_STREQ(first.descr, "new text");
  // The copy has its own text, which formatting the source again must not change or release.
  EXPECT_STREQ(copy.descr, "old");
}

TEST(InstallerError, UnformattedErrorsHaveNoDescription) {
  FILE* output = tmpfile();
  TransactionError transaction(output);
  EXPECT_EQ(transaction.descr, nullptr);
  EXPECT_EQ(transaction.output, output);
  EXPECT_EQ(FatalError().descr, nullptr);
  EXPECT_EQ(ExitError(1).code, 1);
  fclose(output);
}

}  // namespace

/*
 * Checks two small installer helpers directly: the test for a non-empty first line, run against
 * temporary files, and the two-argument message pattern.
 */
#include "products/pondrel/install/msi/linux_install/system_probes.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/core/common/temp_base.h"

namespace {

// The packet-filter probe reads the first line of the kernel's table list.
TEST(SystemProbes, TableListCountsOnlyWithAFirstLine) {
  struct Case {
    const char* content;  // null: no file
    bool listed;
  };
  // A lone newline is an empty first line, while "filter" counts without a line end.
  const Case cases[] = {
      {"filter\nnat\n", true}, {"filter", true}, {"", false}, {"\n", false}, {nullptr, false},
  };
  for (const Case& c : cases) {
    std::string path = TempBase() + "/dornick-tables-XXXXXX";
    int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    if (c.content != nullptr) {
      std::string content = c.content;
      ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    } else {
      // Only the name is removed; the probe then meets a path that does not exist and has to
      // answer false.
      unlink(path.c_str());
    }
    close(fd);
    EXPECT_EQ(FirstLineIsNotEmpty(path.c_str()), c.listed) << (c.content != nullptr ? c.content : "(no file)");
    unlink(path.c_str());
  }
}

TEST(SystemProbes, TwoArgumentPatternTakesNullAsEmpty) {
  EXPECT_EQ(FormatWithTwoArgs("{0}: Invalid argument {1}\n", "dornick", "'x'"), "dornick: Invalid argument 'x'\n");
  EXPECT_EQ(FormatWithTwoArgs("<{1}|{0}>", nullptr, nullptr), "<|>");
}

}  // namespace

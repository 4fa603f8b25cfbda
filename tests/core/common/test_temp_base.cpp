// Where the tests make their scratch: below the harness's TMPDIR, which lies
// in the build tree, and in /tmp only when TMPDIR cannot be used.
#include <stdlib.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/core/common/temp_base.h"
#include "tests/core/common/temp_dir.h"

namespace {

TEST(TempBase, ScratchLandsInTheBuildTreesTestTmp) {
  TempDir dir("temp_base");
  EXPECT_EQ(dir.path().rfind(std::string(DORNICK_TEST_TMPDIR) + "/temp_base.", 0), 0u)
      << dir.path() << ": the harness gives every test TMPDIR=" << DORNICK_TEST_TMPDIR;
}

TEST(TempBase, TakesTmpdirOnlyWhenAbsolute) {
  struct Case {
    const char* tmpdir;  // null: unset
    const char* base;
  };
  const Case cases[] = {
      {nullptr, "/tmp"}, {"", "/tmp"}, {"relative/dir", "/tmp"}, {"./x", "/tmp"}, {"/srv/scratch", "/srv/scratch"},
  };
  const char* saved = getenv("TMPDIR");
  const std::optional<std::string> harness = saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const Case& c : cases) {
    if (c.tmpdir)
      setenv("TMPDIR", c.tmpdir, 1);
    else
      unsetenv("TMPDIR");
    EXPECT_EQ(TempBase(), c.base) << (c.tmpdir ? c.tmpdir : "(unset)");
  }
  if (harness)
    setenv("TMPDIR", harness->c_str(), 1);
  else
    unsetenv("TMPDIR");
}

}  // namespace

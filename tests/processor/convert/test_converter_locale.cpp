#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "tests/core/common/probe_runner.h"
#include "tests/core/common/temp_base.h"

namespace {

// A de_DE.UTF-8 locale compiled into a private folder, so the test needs
// nothing of the machine's installed locales.
class ConverterLocaleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = TempBase() + "/converter_locale.XXXXXX";
    s_dir = mkdtemp(pattern.data());
    const std::string command = "localedef -i de_DE -f UTF-8 '" + s_dir + "/de_DE.UTF-8' >/dev/null 2>&1";
    s_made = std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() { std::system(("rm -rf '" + s_dir + "'").c_str()); }

  static std::string s_dir;
  static bool s_made;
};
std::string ConverterLocaleTest::s_dir;
bool ConverterLocaleTest::s_made = false;

TEST_F(ConverterLocaleTest, GermanEnvironmentKeepsTheFullStopForNumbers) {
  ASSERT_TRUE(s_made) << "localedef failed";
  // The probe's locale comes from LANG alone.
  for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_MESSAGES", "LOCPATH"})
    unsetenv(name);
  ProbeResult r = RunProbe(LOCALE_PROBE_PATH, {}, {"LOCPATH=" + s_dir, "LANG=de_DE.UTF-8"});
  ASSERT_TRUE(r.Exited(0)) << r.err;
  EXPECT_EQ(r.out,
            "context before: none\ncontext after: made\n"
            "LC_CTYPE de_DE.UTF-8\nLC_NUMERIC C\n"
            "simple 1.500000000\nprintf 2.5\n"
            // windows-850 has no euro sign: substituted, skipped, or the
            // conversion fails.
            "mode 0 set: 61 7F 62\nmode 1 set: 61 62\nmode 2 set:\nmode 3 refused\n");
}

}  // namespace

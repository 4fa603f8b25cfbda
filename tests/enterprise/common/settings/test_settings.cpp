// The settings library over the machine's registry, run inside the throw-away
// root.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

// Skipping in SetUp keeps the test body from running at all, so without root the probe is never
// launched.
class SettingsProbe : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
  }
};

// Compares the probe's whole output as one string, so an extra trace, a missing one or a changed
// order fails the test as surely as a wrong value.
TEST_F(SettingsProbe, NamesMapOntoMachineValues) {
  RunResult r = RunInThrowawayRoot({SETTINGS_PROBE, "table"});
  // Stops here on a non-zero status and shows the probe's own message, since comparing the output
  // of a run that refused to start would tell nothing.
  ASSERT_EQ(r.status, 0) << r.err;
  // One trace serves both successful lookups: the name given with backslashes is reported with
  // forward slashes, so the two lines are identical.
  const char* const read =
      "trace 2 settings: [RegistryAccessor::Get] path: "
      "'Software/Zorvani/Morvantide/Settings/ZQSUnitFile' value: '/etc/unit.xml'\n";
  // The std::string at the front makes each + a string concatenation; neighbouring literals are
  // joined before that. In the last part, 'a//b/c' is split at its final slash into key 'a//b' and
  // value 'c', and the key's slashes become backslashes. The location printed for 'a/' includes a
  // line number, so moving that code changes the expected text.
  EXPECT_EQ(r.out, std::string(read) +
                       "get 'Software/Zorvani/Morvantide/Settings/ZQSUnitFile': 0 ok '/etc/unit.xml'\n" + read +
                       "get 'Software\\Zorvani\\Morvantide\\Settings\\ZQSUnitFile': 0 ok '/etc/unit.xml'\n"
                       // Malformed names, a missing key or value, and a value that is no
                       // string fail with the value untouched.
                       "trace 4 settings: [Error] path: 'ZQSUnitFile' error: Tagpath 'ZQSUnitFile' is wrong.\n"
                       "get 'ZQSUnitFile': 278000e Tagpath 'ZQSUnitFile' is wrong. 'untouched'\n"
                       "trace 4 settings: [Error] path: 'Software/Zorvani/' error: Tagpath 'Software/Zorvani/' is "
                       "wrong.\n"
                       "get 'Software/Zorvani/': 278000e Tagpath 'Software/Zorvani/' is wrong. 'untouched'\n"
                       "trace 4 settings: [Error] path: '' error: Tagpath '' is wrong.\n"
                       "get '': 278000e Tagpath '' is wrong. 'untouched'\n"
                       "trace 4 settings: [Error] path: 'Software/Zorvani/Missing/Value' error: The subkey cannot "
                       "be found.\n"
                       "get 'Software/Zorvani/Missing/Value': be0081 The subkey cannot be found. 'untouched'\n"
                       "trace 4 settings: [Error] path: 'Software/Zorvani/Morvantide/Settings/Missing' error: The "
                       "value cannot be found.\n"
                       "get 'Software/Zorvani/Morvantide/Settings/Missing': be0082 The value cannot be found. "
                       "'untouched'\n"
                       "trace 4 settings: [Error] path: 'Software/Zorvani/Morvantide/Settings/Count' error: The "
                       "specified registry value type is mismatched.\n"
                       "get 'Software/Zorvani/Morvantide/Settings/Count': be0083 The specified registry value type "
                       "is mismatched. 'untouched'\n"
                       // The empty inner part stays in the key path.
                       "parse 'a//b/c': 0 'a\\\\b' 'c'\n"
                       "parse 'a/': 278000e 'a\\\\b' 'c' "
                       "@enterprise/common/settings/accessor/registry_accessor:ParseRegistryFormat:48\n");
}

// The probe must end with status 0 although it calls Initialize and Uninitialize out of turn: the
// failed assertions are written out, but they do not end the process.
TEST_F(SettingsProbe, OutOfTurnCallsAreReportedAndHarmless) {
  RunResult r = RunInThrowawayRoot({SETTINGS_PROBE, "lifecycle"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first lookup returns 0 with no accessor registered, so a zero code alone does not mean
  // that a value was read. In the later one, the two accessors trace the same failure at different
  // levels, 1 for the one that is passed over and 4 for the one whose error is returned.
  EXPECT_EQ(r.out,
            "uninitialized twice\n"
            // No accessor to ask: success, the value untouched.
            "get 'Software/Zorvani/Morvantide/Settings/ZQSUnitFile': 0 ok 'untouched'\n"
            "initialize: 0\n"
            "initialize again: 0\n"
            // Both registry accessors are asked; only the last one's failure counts.
            "trace 1 settings: [Error] path: 'Software/Zorvani/Morvantide/Settings/Missing' error: The subkey "
            "cannot be found.\n"
            "trace 4 settings: [Error] path: 'Software/Zorvani/Morvantide/Settings/Missing' error: The subkey "
            "cannot be found.\n"
            "get 'Software/Zorvani/Morvantide/Settings/Missing': be0081 The subkey cannot be found. 'untouched'\n"
            "done\n");
  // Searches for the text because standard error may hold more than this; one occurrence is
  // enough, and repeats are not counted. This one comes from calling Uninitialize while the
  // library is not initialised.
  EXPECT_NE(r.err.find("Assertion failed: Initialized && \"Settings not initialized!\", file "
                       "enterprise/common/settings/dll/api, line 185"),
            std::string::npos);
  // Comes from the second Initialize, which still returned 0 on standard output. The line number
  // is part of the text here too.
  EXPECT_NE(r.err.find("Assertion failed: !Initialized && \"Settings already initialized!\", file "
                       "enterprise/common/settings/dll/api, line 130"),
            std::string::npos);
}

}  // namespace

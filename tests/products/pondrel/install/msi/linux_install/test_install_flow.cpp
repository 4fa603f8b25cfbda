// The install run's registration step (a helper that throws has failed to
// register and the run goes on; an ExitError still ends the run) and its
// uninstall script.
#include "products/pondrel/install/msi/linux_install/install_flow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/common/error.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_flow_test_seam.h"
#include "products/pondrel/install/msi/linux_install/register_helper.h"
#include "tests/core/common/temp_dir.h"
#include "tests/core/file/atomic_write_faults.h"
#include "tests/products/pondrel/install/msi/linux_install/log_capture.h"

namespace {

enum class Outcome { kRegistered, kRefused, kError, kCommonError, kExit };

class ScriptedHelper : public RegisterHelper {
 public:
  explicit ScriptedHelper(Outcome outcome) : m_outcome(outcome) {}
  void Prepare() override {}
  void RegisterLocally() override {}
  void SetRegistrationRequired(bool) override {}
  bool InitPelloqRole() override { return true; }
  bool Register() override {
    switch (m_outcome) {
      case Outcome::kRegistered: return true;
      case Outcome::kRefused: return false;
      case Outcome::kError: {
        Error error;
        error.Format("%s", "server unreachable");
        throw error;
      }
      case Outcome::kCommonError: throw Common::Error(0x40001, "reply unreadable", DORNICK_ERROR_HERE);
      case Outcome::kExit: throw ExitError(0);
    }
    return false;
  }

 private:
  Outcome m_outcome;
};

TEST(InstallRegistration, ThrownErrorsAreFailedRegistrationsThatAreLogged) {
  struct Case {
    Outcome outcome;
    bool registered;
    const char* logged;  // empty: nothing logged
  } cases[] = {
      {Outcome::kRegistered, true, ""},
      {Outcome::kRefused, false, ""},
      {Outcome::kError, false, "Registration failed: server unreachable"},
      {Outcome::kCommonError, false, "reply unreadable"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    ScriptedHelper helper(c.outcome);
    EXPECT_EQ(RegisterAndLogFailure(helper), c.registered);
    if (*c.logged != 0)
      EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
    else
      EXPECT_EQ(log.Text().find("Registration failed"), std::string::npos) << log.Text();
  }
}

TEST(InstallRegistration, ExitErrorPasses) {
  ScriptedHelper helper(Outcome::kExit);
  EXPECT_THROW(RegisterAndLogFailure(helper), ExitError);
}

TEST(InstallFlowScript, UninstallScriptStartsTheCopyWithTheProductLibraries) {
  EXPECT_EQ(UninstallScriptText("/usr/lib/Zorvani/system_libs/8.2.1", "/usr/lib/Zorvani/Morvantide",
                                "/usr/lib/Zorvani/Morvantide/uninstall"),
            "#!/bin/bash\nexport LD_LIBRARY_PATH='/usr/lib/Zorvani/system_libs/8.2.1:/usr/lib/Zorvani/Morvantide/"
            "Common'\nexec '/usr/lib/Zorvani/Morvantide/uninstall/uninstall-bin' -u \"$@\"\n");
}

// Each failing call of the script's write: an older script as it was, no
// temporary left, and the file and the reason reported.
TEST(InstallFlowScript, AFailingWriteLeavesTheOldScript) {
  for (const WriteFault& fault : WriteFaults()) {
    SCOPED_TRACE(fault.name);
    TempDir dir("uninstall_script");
    const std::string script = dir.Write("uninstall", "old script");
    FaultedWrite run = RunWithWriteFault(fault, 0, [&] {
      try {
        WriteUninstallScriptInto(dir.path());
        return std::string();
      } catch (const FileError& error) {
        return std::string(error.descr);
      }
    });
    ASSERT_TRUE(run.exited);
    EXPECT_TRUE(run.failed);
    EXPECT_EQ(run.message, "Cannot write output file: " + script + ": " + std::strerror(fault.error));
    EXPECT_EQ(DirectoryNames(dir.path()), std::set<std::string>{"uninstall"});
    std::ifstream in(script);
    std::ostringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "old script");
  }
}

}  // namespace

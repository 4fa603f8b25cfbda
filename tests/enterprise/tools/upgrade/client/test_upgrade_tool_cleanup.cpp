// Whatever way a run of the tool ends, also when it cannot be started, the
// installer keeps no descriptor of it and no child behind.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "core/common/text_conversion.h"
#include "enterprise/tools/upgrade/client/source/api_internal.h"
#include "tests/e2e/e2e_support.h"
#include "tests/enterprise/tools/upgrade/client/recording_ipc_control.h"

namespace {

// The count takes in ".", ".." and the descriptor opendir holds while reading. These add the same
// number at each call, so only the difference between two counts means anything.
int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

// waitid answers 0 both for a child that has exited and, because of WNOHANG, for one still
// running; ECHILD alone means there is none. WNOWAIT leaves an exited child unreaped, so the check
// does not remove what it looks for.
bool ChildLeft() {
  siginfo_t info{};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 || errno != ECHILD;
}

TEST(UpgradeToolCleanup, NoDescriptorOrChildOutlivesTheRun) {
  E2e::ScratchDir scratch("upgrade-cleanup");
  const struct {
    const char* name;
    const char* script;
    mode_t mode;
    bool interrupt;
    bool starts;
  } cases[] = {
      {"reports_and_exits", "#!/bin/sh\nprintf '{\"CtrlType\":1}'\necho oops >&2\n", 0755, false, true},
      {"interrupted", "#!/bin/sh\nexec sleep 30\n", 0755, true, true},
      {"not_executable", "#!/bin/sh\nexit 0\n", 0644, false, false},
  };
  for (const auto& c : cases) {
    const std::string tool = scratch / c.name;
    E2e::WriteFile(tool, c.script);
    ASSERT_EQ(chmod(tool.c_str(), c.mode), 0) << c.name;
    const int before = OpenDescriptors();
    {
      // The block ends the lives of receiver and control before the second count, so a descriptor
      // held until their destruction is not taken for a leak.
      auto receiver = std::make_shared<UpgradeTesting::Recording>();
      std::shared_ptr<EnterpriseUpgrade::UprageToolControl> control;
      try {
        control = EnterpriseUpgrade::StartUpgradeTool(ToUtf16(tool.c_str()), {}, receiver);
      } catch (const Common::Error&) {
      }
      ASSERT_EQ(control != nullptr, c.starts) << c.name;
      if (control) {
        // sleep replaces the shell through exec, so without the interrupt Wait would sit out its
        // 30 seconds.
        if (c.interrupt) control->Interrupt();
        static_cast<void>(control->Wait());
      }
    }
    EXPECT_EQ(OpenDescriptors(), before) << c.name;
    EXPECT_FALSE(ChildLeft()) << c.name;
  }
}

}  // namespace

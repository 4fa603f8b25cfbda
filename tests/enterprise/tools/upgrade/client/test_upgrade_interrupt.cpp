// Interrupt from another thread while Wait blocks: the tool ends by the
// signal and Wait returns (nothing holds the lock that Interrupt takes).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>

#include "core/common/text_conversion.h"
#include "enterprise/tools/upgrade/client/source/api_internal.h"
#include "tests/e2e/e2e_support.h"
#include "tests/enterprise/tools/upgrade/client/recording_ipc_control.h"

namespace {

TEST(UpgradeInterrupt, FromAnotherThreadWhileWaiting) {
  E2e::ScratchDir scratch("upgrade-interrupt");
  const std::string tool = scratch / "tool";
  const std::string started = scratch / "started";
  ASSERT_EQ(mkfifo(started.c_str(), 0600), 0);
  // The tool says it runs, then the shell becomes the sleep, so that the
  // signal ends the tool itself.
  E2e::WriteFile(tool, "#!/bin/sh\necho >" + E2e::ShellQuote(started) + "\nexec sleep 30\n");
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
  // Open for reading and writing, the fifo blocks no open, and the test can
  // release the interrupter itself should the tool never say it runs.
  const int startedFd = open(started.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(startedFd, 0);
  auto receiver = std::make_shared<UpgradeTesting::Recording>();
  std::shared_ptr<EnterpriseUpgrade::UprageToolControl> control =
      EnterpriseUpgrade::StartUpgradeTool(ToUtf16(tool.c_str()), {}, receiver);
  std::thread interrupter([control, startedFd] {
    char line;
    while (read(startedFd, &line, 1) < 0 && errno == EINTR) {
    }
    control->Interrupt();
  });
  const Common::Error result = control->Wait();
  const char release = '\n';
  EXPECT_EQ(write(startedFd, &release, 1), 1);
  interrupter.join();
  close(startedFd);
  EXPECT_EQ(UpgradeTesting::Codes(result), "0x28C0005>0x28C0002");
  const Common::Error details = result.GetReason();
  ASSERT_NE(details.GetAnsi("ExitCode"), nullptr);
  EXPECT_STREQ(details.GetAnsi("ExitCode"), "-1");
  EXPECT_TRUE(receiver->calls.empty());
}

}  // namespace

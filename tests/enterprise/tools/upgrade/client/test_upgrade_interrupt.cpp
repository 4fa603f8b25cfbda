// Interrupt from another thread while Wait blocks: the tool ends by the
// signal and Wait returns (nothing holds the lock that Interrupt takes).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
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
  // The shell becomes the sleep, so that the signal ends the tool itself.
  E2e::WriteFile(tool, "#!/bin/sh\nexec sleep 30\n");
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
  auto receiver = std::make_shared<UpgradeTesting::Recording>();
  std::shared_ptr<EnterpriseUpgrade::UprageToolControl> control =
      EnterpriseUpgrade::StartUpgradeTool(ToUtf16(tool.c_str()), {}, receiver);
  std::thread interrupter([control] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    control->Interrupt();
  });
  const Common::Error result = control->Wait();
  interrupter.join();
  EXPECT_EQ(UpgradeTesting::Codes(result), "0x28C0005>0x28C0002");
  const Common::Error details = result.GetReason();
  ASSERT_NE(details.GetAnsi("ExitCode"), nullptr);
  EXPECT_STREQ(details.GetAnsi("ExitCode"), "-1");
  EXPECT_TRUE(receiver->calls.empty());
}

}  // namespace

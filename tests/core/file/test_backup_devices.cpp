// Device nodes survive a backup and restore with their numbers, mode and
// owner. Made as root inside the throw-away root, on its nodev /run.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

TEST(BackupDevices, CharacterAndBlockNodesRoundTrip) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const E2e::RunResult r = E2e::RunInThrowawayRoot({BACKUP_DEVICE_PROBE, "/run/backup-devices"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "char c 1:3 0640 12:34 refused\n"
            "block b 7:0 0604 12:34 refused\n");
}

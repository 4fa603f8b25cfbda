// Four-part numbers print every part in full.
#include <gtest/gtest.h>

#include "core/common/ip4_address.h"

TEST(Ip4Address, PartsArePrintedWithTheirFullValues) {
  EXPECT_EQ(Ip4Address(12, 5, 22750, 0).ToString(), "12.5.22750.0");
  EXPECT_EQ(Ip4Address(0, 0, 0, 0).ToString(), "0.0.0.0");
  EXPECT_EQ(Ip4Address(4294967295u, 256, 1, 2).ToString(), "4294967295.256.1.2");
}

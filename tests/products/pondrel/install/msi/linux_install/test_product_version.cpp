// This build's product version and the text form of a version.
#include <gtest/gtest.h>

#include "products/pondrel/install/msi/linux_install/product_version.h"

namespace {

TEST(ProductVersion, TextForm) {
  struct Case {
    ProductVersion version;
    const char* text;
  };
  const Case cases[] = {
      {GetOwnProductVersion(), "DRAVEL_CLOUD 12.5.22750"},
      {{DRAVEL_QPN, 12, 5, 22750}, "DRAVEL_QPN 12.5.22750"},
      {{DRAVEL_UNKNOWN, 0, 0, 0}, "DRAVEL_UNKNOWN 0.0.0"},
      {{9, 1, 2, 3}, ""},
      {{-1, 1, 2, 3}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ProductVersionToString(c.version), c.text);
}

}  // namespace

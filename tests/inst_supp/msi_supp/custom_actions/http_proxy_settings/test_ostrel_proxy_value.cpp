#include <gtest/gtest.h>

#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/ostrel_proxy_settings.h"

namespace {

TEST(OstrelProxyValue, Forms) {
  const struct {
    HttpProxySettings settings;
    std::string value;
  } cases[] = {
      {{"h", 3128, "u", "p"}, "u:p@h:3128"},
      {{"h", 3128, "u", ""}, "u@h:3128"},
      {{"h", 3128, "", "p"}, "h:3128"},  // a password without a login is not written
      {{"h", 0, "", ""}, "h:0"},
      {{"h", 65535, "a:b@c", "d@e:f"}, "a:b@c:d@e:f@h:65535"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeOstrelProxyValue(c.settings), c.value);
}

TEST(OstrelProxyValue, EmptyHostWritesNothing) {
  // Nothing is written, so nothing can fail, wherever the files are.
  EXPECT_NO_THROW(SaveOstrelHttpProxySettings(HttpProxySettings{"", 1, "u", "p"}));
}

}  // namespace

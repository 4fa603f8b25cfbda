// The Zqs service's port from its unit file, inside the throw-away root where
// the setting naming the file can be set. The host name is set in a UTS
// namespace of the probe's own (the throw-away root keeps CAP_SYS_ADMIN out).
#include <unistd.h>

#include <gtest/gtest.h>

#include "enterprise/zqs/zqs_helpers/zqs_helpers.h"
#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

TEST(ZqsPort, ParseTable) {
  const std::pair<std::string, std::uint32_t> cases[] = {
      {"port:8080\n", 8080},
      {"port:   8081\n", 8081},
      {" port:1\n", 43234},  // a blank before "port:" is not
                             // recognised
      {"port:\n", 0},
      {"name: x\nport:1\nport:2\n", 1},
      {"port:9090\r\n", 9090},
      {"a\nb\n", 43234},
      {"", 43234},
      {"port:12abc", 12},
  };
  for (const auto& [text, port] : cases) EXPECT_EQ(ZqsHelpers::ParseHttpServerPort(text.c_str()), port) << text;
}

std::string WithHostName(const std::string& name) {
  return "unshare --user --map-root-user --uts sh -c " +
         ShellQuote("hostname " + ShellQuote(name) + " && exec " + ShellQuote(ZQS_PROBE));
}

struct FileCase {
  const char* name;
  std::string setup;  // shell lines that write /zqs/zqs.unit
  std::string port;
};

const FileCase kFileCases[] = {
    {"plain", "printf 'id: 1\\nport: 7001\\n' > /zqs/zqs.unit", "7001"},
    {"exactly_16384", "{ printf 'port:7002\\n'; head -c 16374 /dev/zero | tr '\\0' x; } > /zqs/zqs.unit", "7002"},
    {"16385_is_too_big", "{ printf 'port:7003\\n'; head -c 16375 /dev/zero | tr '\\0' x; } > /zqs/zqs.unit", "43234"},
    {"empty", ": > /zqs/zqs.unit", "43234"},
    {"zero_byte_ends_text", "printf 'a\\0\\nport:7004\\n' > /zqs/zqs.unit", "43234"},
    {"missing_file", "", "43234"},
    {"directory", "mkdir /zqs/zqs.unit", "43234"},
};

class ZqsPortFromFile : public testing::TestWithParam<FileCase> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
  }
};

TEST_P(ZqsPortFromFile, ReadsTheFirstPortLine) {
  const FileCase& c = GetParam();
  RunResult r = ShellInThrowawayRoot(
      "mkdir /zqs && " + (c.setup.empty() ? std::string(":") : c.setup) + " && " + ShellQuote(REGISTRY_PROBE) +
      " set 80000002 'Software\\Zorvani\\Morvantide\\Settings' ZQSUnitFile /zqs/zqs.unit" + " >/dev/null && " +
      WithHostName("zqs-test-host"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, c.port + " zqs-test-host\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, ZqsPortFromFile, testing::ValuesIn(kFileCases),
                         [](const testing::TestParamInfo<FileCase>& param) { return std::string(param.param.name); });

TEST(ZqsPortWithoutSetting, DefaultPort) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  RunResult r = ShellInThrowawayRoot(WithHostName("h2"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "43234 h2\n");
}

}  // namespace

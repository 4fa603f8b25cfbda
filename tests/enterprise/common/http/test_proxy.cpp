#include <gtest/gtest.h>

#include "core/common/error.h"
#include "tests/enterprise/common/http/transport_fixture.h"

namespace {

using namespace HttpPeers;

class Proxy : public ::testing::Test {
 protected:
  void SetUp() override { ClearProxyEnvironment(); }
};

TEST_F(Proxy, CredentialsReachTheProxyExactly) {
  TestServer server;
  TestProxy proxy;
  auto options = TrustingOptions();
  options->SetProxy("127.0.0.1", proxy.Port(), "us%er:@x", "p%a:s@s");
  auto transport = MakeTransport(server.Url(), options);
  EXPECT_EQ(transport->Get(Request("/through")).status, 200);
  const auto log = proxy.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["line"].asString(), "CONNECT 127.0.0.1:" + std::to_string(server.Port()) + " HTTP/1.1");
  // base64 of "us%er:@x:p%a:s@s": escaped here, decoded again by libcurl.
  EXPECT_EQ(log[0]["auth"].asString(), "Basic dXMlZXI6QHg6cCVhOnNAcw==");
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(Proxy, LocalServerNamesBypassTheProxy) {
  TestServer server;
  TestProxy proxy;
  auto options = TrustingOptions();
  options->SetProxy("127.0.0.1", proxy.Port(), "", "");
  Http::Curl::TransportFactory factory(options);
  for (const char* host : {"localhost", "127.0.0.1"})
    EXPECT_EQ(factory.CreateTransport({host, server.Port()}, Http::TransportCredentials{})->Get(Request("/")).status,
              200)
        << host;
  EXPECT_TRUE(proxy.Log().empty());
  EXPECT_EQ(factory.CreateTransport({"https://localhost", server.Port()}, Http::TransportCredentials{})
                ->Get(Request("/"))
                .status,
            200);
  const auto log = proxy.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["line"].asString(), "CONNECT localhost:" + std::to_string(server.Port()) + " HTTP/1.1");
  EXPECT_TRUE(log[0]["auth"].isNull());
}

TEST(ProxySettings, PortKeepsItsLow16BitsAndAnEmptyHostClears) {
  Http::Curl::GlobalOptions options;
  options.SetProxy("proxy.example", 70000, "u", "p");
  EXPECT_EQ(options.GetProxy(), "proxy.example:4464");
  options.SetProxy("", 3128, "u2", "p2");
  EXPECT_EQ(options.GetProxy(), "");
  EXPECT_EQ(options.GetProxyUser(), "u2");
  EXPECT_EQ(options.GetProxyPassword(), "p2");
}

}  // namespace

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "tests/enterprise/common/http/transport_fixture.h"

namespace {

using namespace HttpPeers;

class Proxy : public ::testing::Test {
 protected:
  void SetUp() override { ClearProxyEnvironment(); }
  void TearDown() override { ClearProxyEnvironment(); }
  // The environment names a proxy that records every request it gets.
  static void EnvironmentNames(const TestProxy& proxy) {
    const std::string url = "http://127.0.0.1:" + std::to_string(proxy.Port());
    setenv("https_proxy", url.c_str(), 1);
    setenv("HTTPS_PROXY", url.c_str(), 1);
  }
};

// The server's name "proxied.invalid" resolves only at the proxy.
TEST_F(Proxy, CredentialsReachTheProxyExactly) {
  TestServer server;
  TestProxy proxy;
  auto options = TrustingOptions();
  options->SetProxy("127.0.0.1", proxy.Port(), "us%er:@x", "p%a:s@s");
  auto transport = MakeTransport(server.UrlFor("proxied.invalid"), options);
  EXPECT_EQ(transport->Get(Request("/through")).status, 200);
  const auto log = proxy.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["line"].asString(), "CONNECT proxied.invalid:" + std::to_string(server.Port()) + " HTTP/1.1");
  // base64 of "us%er:@x:p%a:s@s": escaped here, decoded again by libcurl.
  EXPECT_EQ(log[0]["auth"].asString(), "Basic dXMlZXI6QHg6cCVhOnNAcw==");
  EXPECT_EQ(server.Requests().size(), 1u);
}

// This machine's names go straight to the server in every form, past the
// configured proxy and the environment's.
TEST_F(Proxy, LocalServerNamesNeverUseAProxy) {
  TestServer server;
  TestProxy configured, environment;
  EnvironmentNames(environment);
  auto options = TrustingOptions();
  options->SetProxy("127.0.0.1", configured.Port(), "", "");
  Http::Curl::TransportFactory factory(options);
  for (const char* host : {"localhost", "127.0.0.1", "https://localhost", "https://127.0.0.1"})
    EXPECT_EQ(factory.CreateTransport({host, server.Port()}, Http::TransportCredentials{})->Get(Request("/")).status,
              200)
        << host;
  EXPECT_TRUE(configured.Log().empty());
  EXPECT_TRUE(environment.Log().empty());
  EXPECT_EQ(server.Requests().size(), 4u);
}

// With no proxy configured the environment's is not used either: a name only
// a proxy could reach is not reached, and the proxy hears of nothing.
TEST_F(Proxy, NoConfiguredProxyIgnoresTheEnvironment) {
  TestServer server;
  TestProxy environment;
  EnvironmentNames(environment);
  for (auto options : {TrustingOptions(), std::shared_ptr<Http::Curl::GlobalOptions>()}) {
    if (options) {
      EXPECT_EQ(MakeTransport(server.Url(), options)->Get(Request("/")).status, 200);
    }
    EXPECT_THROW(MakeTransport(server.UrlFor("proxied.invalid"), options)->Get(Request("/")), Common::Error);
  }
  EXPECT_TRUE(environment.Log().empty());
  EXPECT_EQ(server.Requests().size(), 1u);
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

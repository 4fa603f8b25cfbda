/*
 * Makes GET requests to a local TLS server under different trust settings and compares the curl
 * result of each. CurlResultOf turns a request into a number: 0 for success, otherwise the code
 * carried by the transfer error. Most tests change one option and build a new transport to see its
 * effect. The options object is shared by the transports made from it, which is how a CA source
 * can be asked once for several of them.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "core/common/error.h"
#include "tests/enterprise/common/http/transport_fixture.h"

namespace {

using namespace HttpPeers;

// Copies the bytes, because the string that holds them ends with this function.
Core::SizedBuffer FileBuffer(const std::string& path) {
  const std::string bytes = Slurp(path);
  return Core::SizedBuffer::Copy(bytes.data(), bytes.size());
}

// The curl result of a GET, 0 when it succeeded.
std::int64_t CurlResultOf(Http::Transport& transport, const std::string& path = "/") {
  try {
    transport.Get(Request(path));
    return 0;
  } catch (const Common::Error& error) {
    // An error of another kind is reported as a test failure here, so its number is not mistaken
    // for a curl result.
    EXPECT_EQ(error.GetCode(), 0x2470001u) << Narrow(error.GetText());
    return error.GetNumber("curlResult");
  }
}

class TlsTrust : public ::testing::Test {
 protected:
  void SetUp() override { ClearProxyEnvironment(); }
};

TEST_F(TlsTrust, CaLocationDecidesTrust) {
  TestServer server;
  EXPECT_EQ(CurlResultOf(*MakeTransport(server.Url(), TrustingOptions())), 0);
  auto untrusted = std::make_shared<Http::Curl::GlobalOptions>();
  // A CA file that did not sign the server's certificate gives 60, a failed peer verification. The
  // same file passes further down once VerifyPeer is 0.
  untrusted->SetCACertificatesLocation(TestCertificates().File("self.pem"));
  EXPECT_EQ(CurlResultOf(*MakeTransport(server.Url(), untrusted)), 60);
  auto noCheck = std::make_shared<Http::Curl::GlobalOptions>();
  noCheck->SetCACertificatesLocation(TestCertificates().File("self.pem"));
  noCheck->SetVerifyPeer(0);
  EXPECT_EQ(CurlResultOf(*MakeTransport(server.Url(), noCheck)), 0);
}

TEST_F(TlsTrust, SourceWinsOverLocationAndSkipsDuplicates) {
  TestServer server;
  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  // A location libcurl could not open: were it used, the request would fail.
  options->SetCACertificatesLocation(TestCertificates().File("missing.pem"));
  std::atomic<int> calls{0};
  options->SetCACertificatesSource([&calls] {
    ++calls;
    const Core::SizedBuffer ca = FileBuffer(TestCertificates().File("ca.der"));
    // The same certificate twice: the duplicate must not make the request fail.
    return std::list<Core::SizedBuffer>{ca, ca};
  });
  auto transport = MakeTransport(server.Url(), options);
  EXPECT_EQ(CurlResultOf(*transport), 0);
  EXPECT_EQ(CurlResultOf(*transport), 0);
  EXPECT_EQ(CurlResultOf(*MakeTransport(server.Url(), options)), 0);
  // Three requests over two transports ask the source once, so its answer is kept for the shared
  // options and not for one transport.
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(TlsTrust, ThrowingSourceFailsBeforeConnectingAndIsAskedAgain) {
  TestServer server;
  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  int calls = 0;
  // Throws on the first call and answers on the second.
  options->SetCACertificatesSource([&calls]() -> std::list<Core::SizedBuffer> {
    if (++calls == 1) throw Common::Error(0x1230004, "no store", DORNICK_ERROR_HERE);
    return {FileBuffer(TestCertificates().File("ca.der"))};
  });
  auto transport = MakeTransport(server.Url(), options);
  try {
    transport->Get(Request("/"));
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    // The source's own error reaches the caller with its code, not wrapped as a transfer error.
    EXPECT_EQ(error.GetCode(), 0x1230004u);
  }
  // The empty log shows that the certificates are fetched before the server is contacted.
  EXPECT_TRUE(server.Log().empty());
  // The failure is not remembered: the same transport asks again, which makes two calls, and
  // succeeds.
  EXPECT_EQ(CurlResultOf(*transport), 0);
  EXPECT_EQ(calls, 2);
}

TEST_F(TlsTrust, ReplacedSourceIsUsedByTheNextRequest) {
  TestServer server;
  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  options->SetCACertificatesSource(
      [] { return std::list<Core::SizedBuffer>{FileBuffer(TestCertificates().File("ca.der"))}; });
  auto transport = MakeTransport(server.Url(), options);
  EXPECT_EQ(CurlResultOf(*transport), 0);
  // A damaged DER fails the handshake through the context hook.
  options->SetCACertificatesSource(
      [] { return std::list<Core::SizedBuffer>{Core::SizedBuffer::Copy("\x30\x03\x02", 3)}; });
  auto fresh = MakeTransport(server.Url(), options);
  // 42 is curl's result for a transfer aborted by a callback, so bad certificate data stops the
  // request instead of being ignored.
  EXPECT_EQ(CurlResultOf(*fresh), 42);
  // An empty function removes the source, and the location decides again.
  options->SetCACertificatesSource({});
  options->SetCACertificatesLocation(TestCertificates().File("ca.pem"));
  EXPECT_EQ(CurlResultOf(*MakeTransport(server.Url(), options)), 0);
}

TEST_F(TlsTrust, VerifyHostRefusesAnotherHostsCertificate) {
  // This server shows the certificate for another host. Its issuer is trusted, so the 60 below
  // comes from the name alone, and turning off VerifyHost is enough to connect.
  TestServer server("{}", "other");
  auto options = TrustingOptions();
  EXPECT_EQ(CurlResultOf(*MakeTransport(server.Url(), options)), 60);
  options->SetVerifyHost(0);
  EXPECT_EQ(CurlResultOf(*MakeTransport(server.Url(), options)), 0);
}

TEST_F(TlsTrust, PinnedPublicKey) {
  TestServer server;
  auto options = TrustingOptions();
  options->SetPinnedPublicKey(TestCertificates().Pin("server"));
  EXPECT_EQ(CurlResultOf(*MakeTransport(server.Url(), options)), 0);
  // The CA is still trusted here, yet the wrong key gives 90: the pin is checked in addition to
  // the chain.
  options->SetPinnedPublicKey(TestCertificates().Pin("self"));
  EXPECT_EQ(CurlResultOf(*MakeTransport(server.Url(), options)), 90);
}

TEST_F(TlsTrust, TimeoutCutsASlowAnswer) {
  TestServer server(R"({"/slow": {"delay": 3}})");
  auto options = TrustingOptions();
  // The answer takes 3 seconds, so a limit of 1 ends in 28, curl's timeout result. A limit of 0
  // means none, and the same request succeeds.
  options->SetTimeout(1);
  EXPECT_EQ(CurlResultOf(*MakeTransport(server.Url(), options), "/slow"), 28);
  options->SetTimeout(0);
  EXPECT_EQ(CurlResultOf(*MakeTransport(server.Url(), options), "/slow"), 0);
}

}  // namespace

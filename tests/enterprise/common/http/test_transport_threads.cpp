// Many threads on one transport, with the CA source replaced meanwhile; the
// ThreadSanitizer build runs this program too.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include "core/common/error.h"
#include "tests/enterprise/common/http/transport_fixture.h"

namespace {

using namespace HttpPeers;

TEST(TransportThreads, EightThreadsShareCookiesConnectionsAndTrust) {
  ClearProxyEnvironment();
  TestServer server(R"({"/login": {"headers": [["Set-Cookie", "session=s1; Path=/"]]}})");
  const std::string der = Slurp(TestCertificates().File("ca.der"));
  // Holds the bytes by value and makes a new buffer at each call, so threads that call it at once
  // share nothing they change.
  auto source = [der] { return std::list<Core::SizedBuffer>{Core::SizedBuffer::Copy(der.data(), der.size())}; };
  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  options->SetCACertificatesSource(source);
  auto transport = MakeTransport(server.Url(), options);
  // Runs before the threads start, so the session cookie is already stored when they send.
  ASSERT_EQ(transport->Get(Request("/login")).status, 200);

  std::atomic<int> failures{0};
  std::mutex firstFailureMutex;
  std::string firstFailure;
  auto failed = [&](const std::string& what) {
    // The lock covers the count and the text together, so the text is that of the first failure.
    std::lock_guard<std::mutex> lock(firstFailureMutex);
    if (failures++ == 0) firstFailure = what;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value, because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 6; ++i) {
        try {
          Http::TransportRequest request = Request("/work");
          request.body = Bytes("t" + std::to_string(t));
          const std::int64_t status = transport->Post(request).status;
          if (status != 200) failed("status " + std::to_string(status));
        } catch (const Common::Error& error) {
          failed("curl result " + std::to_string(error.GetNumber("curlResult")) + ": " + Narrow(error.GetText()));
        } catch (...) {
          failed("an exception");
        }
        // Thread 0 replaces the source after rounds 0, 2 and 4 while the others are sending.
        if (t == 0 && i % 2 == 0) options->SetCACertificatesSource(source);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0) << "first: " << firstFailure;
  const auto requests = server.Requests();
  // One login and 8 times 6 posts make 49. The check starts at 1 because the login itself came
  // before the cookie.
  ASSERT_EQ(requests.size(), 49u);
  for (std::size_t i = 1; i < requests.size(); ++i)
    EXPECT_EQ(TestServer::Header(requests[i], "Cookie"), "session=s1") << i;
}

}  // namespace

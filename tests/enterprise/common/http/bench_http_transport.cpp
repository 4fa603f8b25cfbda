// `make bench`: 200 sequential HTTPS GETs through one transport beside one
// curl run fetching the same 200 URLs (its own connection reuse), against the
// same test server and CA. Prints both times, their ratio, and the
// connections and handshakes the server counted for each.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tests/enterprise/common/http/transport_fixture.h"

using namespace HttpPeers;

namespace {

constexpr int kRequests = 200;

struct Figures {
  double seconds = 0;
  std::size_t connections = 0;
  std::size_t handshakes = 0;
  std::size_t requests = 0;
};

Figures Count(const TestServer& server, double seconds) {
  return Figures{seconds, server.Events("connection").size(), server.Events("handshake").size(),
                 server.Requests().size()};
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  ClearProxyEnvironment();
  Figures ours, theirs;
  {
    TestServer server;
    auto transport = MakeTransport(server.Url(), TrustingOptions());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequests; ++i) {
      if (transport->Get(Request("/item/" + std::to_string(i))).status != 200) return 1;
    }
    ours = Count(server, Since(start));
  }
  {
    TestServer server;
    std::string command = "curl -s --cacert " + TestCertificates().File("ca.pem");
    for (int i = 0; i < kRequests; ++i) command += " " + server.Url() + "/item/" + std::to_string(i);
    command += " > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return 1;
    theirs = Count(server, Since(start));
  }
  if (ours.requests != kRequests || theirs.requests != kRequests) return 1;
  std::printf("http transport: %d GETs %.3f s, connections %zu, handshakes %zu\n", kRequests, ours.seconds,
              ours.connections, ours.handshakes);
  std::printf("curl          : %d GETs %.3f s, connections %zu, handshakes %zu\n", kRequests, theirs.seconds,
              theirs.connections, theirs.handshakes);
  std::printf("time ratio transport/curl: %.2f\n", ours.seconds / theirs.seconds);
  return 0;
}

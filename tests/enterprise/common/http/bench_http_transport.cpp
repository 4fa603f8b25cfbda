// `make bench`: 200 sequential HTTPS GETs through one transport beside one
// curl run fetching the same 200 URLs (its own connection reuse), against the
// same test server and CA, alternating, each run against a fresh server.
// Prints both times (median and range), their ratio, and the connections and
// handshakes the server counted for each.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/core/common/bench_support.h"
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

// One run of each side; false when a side failed.
bool Round(Figures& ours, Figures& theirs) {
  {
    TestServer server;
    auto transport = MakeTransport(server.Url(), TrustingOptions());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequests; ++i) {
      if (transport->Get(Request("/item/" + std::to_string(i))).status != 200) return false;
    }
    ours = Count(server, Since(start));
  }
  {
    TestServer server;
    std::string command = "curl -s --cacert " + TestCertificates().File("ca.pem");
    for (int i = 0; i < kRequests; ++i) command += " " + server.Url() + "/item/" + std::to_string(i);
    command += " > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return false;
    theirs = Count(server, Since(start));
  }
  return ours.requests == kRequests && theirs.requests == kRequests;
}

}  // namespace

int main() {
  ClearProxyEnvironment();
  Figures ours, theirs;
  std::vector<double> ourSeconds, theirSeconds;
  for (int round = 0; round < Bench::kMinimumRounds; ++round) {
    if (!Round(ours, theirs)) return 1;
    ourSeconds.push_back(ours.seconds);
    theirSeconds.push_back(theirs.seconds);
  }
  Bench::PrintTimes("http transport, 200 GETs", "curl", ourSeconds, theirSeconds);
  std::printf("http transport: connections %zu, handshakes %zu; curl: connections %zu, handshakes %zu\n",
              ours.connections, ours.handshakes, theirs.connections, theirs.handshakes);
  return 0;
}

// `make bench`: 200 sequential HTTPS GETs through one transport beside one
// curl run fetching the same 200 URLs (its own connection reuse), against the
// same test server and CA, alternating, each run against a fresh server.
// Both sides are whole processes timed from their start, so each pays its own
// start-up and TLS set-up; both write the bodies they got, which must be the
// same. Prints both times (median and range), their ratio, each side's peak
// memory, and the connections and handshakes the server counted for each.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/core/common/bench_support.h"
#include "tests/enterprise/common/http/transport_fixture.h"

using namespace HttpPeers;

namespace {

constexpr int kRequests = 200;

struct Figures {
  std::size_t connections = 0;
  std::size_t handshakes = 0;
  std::size_t requests = 0;
};

Figures Count(const TestServer& server) {
  return Figures{server.Events("connection").size(), server.Events("handshake").size(), server.Requests().size()};
}

// Our side's process: the GETs through one transport trusting the CA in
// `caFile` (the server's: this process's own test certificates are others),
// the bodies on stdout.
int Fetch(const std::string& url, const std::string& caFile) {
  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  options->SetCACertificatesLocation(caFile);
  auto transport = MakeTransport(url, options);
  for (int i = 0; i < kRequests; ++i) {
    const auto response = transport->Get(Request("/item/" + std::to_string(i)));
    if (response.status != 200) return 1;
    std::fwrite(response.body.data(), 1, response.body.size(), stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

bool ReadAll(const std::string& path, std::string& text) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char piece[65536];
  std::size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, file)) > 0) text.append(piece, n);
  std::fclose(file);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (int rc = Bench::MeasureMode(argc, argv); rc >= 0) return rc;
  if (argc == 4 && std::strcmp(argv[1], "--fetch") == 0) return Fetch(argv[2], argv[3]);
  ClearProxyEnvironment();
  Bench::ScratchDir dir;
  if (!dir.ok()) return 1;
  const std::string self = Bench::SelfPath();
  Bench::Side ours, theirs;
  Figures ourCounts, theirCounts;
  bool same = true;
  for (int round = 0; round < Bench::kMinimumRounds; ++round) {
    {
      TestServer server;
      ours.Add(Bench::Spawn({self, "--fetch", server.Url(), TestCertificates().File("ca.pem")}, dir / "ours"));
      ourCounts = Count(server);
    }
    {
      TestServer server;
      std::vector<std::string> curl = {"curl", "-s", "--cacert", TestCertificates().File("ca.pem")};
      for (int i = 0; i < kRequests; ++i) curl.push_back(server.Url() + "/item/" + std::to_string(i));
      theirs.Add(Bench::Spawn(curl, dir / "theirs"));
      theirCounts = Count(server);
    }
    std::string a, b;
    same = same && ReadAll(dir / "ours", a) && ReadAll(dir / "theirs", b) && a == b &&
           ourCounts.requests == kRequests && theirCounts.requests == kRequests;
  }
  const char* what = same ? "http transport, 200 GETs, whole processes (bodies equal)"
                          : "http transport, 200 GETs, whole processes (BODIES DIFFER)";
  Bench::PrintTimes(what, "curl", ours, theirs);
  Bench::PrintMemory(what, "curl", ours, theirs);
  std::printf("http transport: connections %zu, handshakes %zu; curl: connections %zu, handshakes %zu\n",
              ourCounts.connections, ourCounts.handshakes, theirCounts.connections, theirCounts.handshakes);
  if (!same) std::fprintf(stderr, "bench_http_transport: a side failed or the bodies differ\n");
  return same && ours.ok && theirs.ok ? 0 : 1;
}

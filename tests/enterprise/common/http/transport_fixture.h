// Transports over the test server, trusting the test CA.
#pragma once

#include <memory>
#include <string>

#include "enterprise/common/http/curl_transport.h"
#include "tests/enterprise/common/http/http_peers.h"

namespace HttpPeers {

// Makes one unit from each char without decoding, so pass ASCII: a letter stored as two UTF-8
// bytes would become two units.
inline Common::UString U(const std::string& s) { return Common::UString(s.begin(), s.end()); }

// Cuts each unit down to one char, so ASCII text survives the trip through U and back, while other
// characters do not.
inline std::string Narrow(const Common::UString& s) { return std::string(s.begin(), s.end()); }

// Copies by length, so a NUL byte inside the data does not end the text early.
inline std::string Text(const std::vector<char>& bytes) { return std::string(bytes.begin(), bytes.end()); }
inline std::vector<char> Bytes(const std::string& text) { return std::vector<char>(text.begin(), text.end()); }

// Builds a fresh object on each call, so a test can change its options without touching another
// test's.
inline std::shared_ptr<Http::Curl::GlobalOptions> TrustingOptions() {
  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  options->SetCACertificatesLocation(TestCertificates().File("ca.pem"));
  return options;
}

// The factory is a local and is gone on return, so the transport has to work without it.
inline std::unique_ptr<Http::Transport> MakeTransport(const std::string& url,
                                                      std::shared_ptr<Http::Curl::GlobalOptions> options,
                                                      const Http::TransportCredentials& credentials = {}) {
  Http::Curl::TransportFactory factory(std::move(options));
  return factory.CreateTransport(Http::ServerAddress{url, 0}, credentials);
}

inline Http::TransportRequest Request(const std::string& path) {
  Http::TransportRequest request;
  request.path = path;
  return request;
}

}  // namespace HttpPeers

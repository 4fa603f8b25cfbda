// The registration client trusts only the CA certificates of the shipped
// "cert_bundle.pem": the project's own list, never whatever the build
// machine happens to trust besides the public roots.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The base64 bodies of the PEM certificates, without line ends; `stray` gets
// whatever is neither a certificate nor white space.
std::vector<std::string> CertificateBodies(const std::string& pem, std::string& stray) {
  static const std::string kBegin = "-----BEGIN CERTIFICATE-----";
  static const std::string kEnd = "-----END CERTIFICATE-----";
  std::vector<std::string> bodies;
  std::size_t at = 0;
  for (;;) {
    const std::size_t begin = pem.find(kBegin, at);
    const std::string between = pem.substr(at, begin == std::string::npos ? std::string::npos : begin - at);
    if (between.find_first_not_of(" \t\r\n") != std::string::npos) stray += between;
    if (begin == std::string::npos) break;
    const std::size_t end = pem.find(kEnd, begin);
    if (end == std::string::npos) {
      stray += pem.substr(begin);
      break;
    }
    std::string body;
    for (char c : pem.substr(begin + kBegin.size(), end - begin - kBegin.size()))
      if (c != '\r' && c != '\n') body += c;
    bodies.push_back(body);
    at = end + kEnd.size();
  }
  return bodies;
}

TEST(CertBundle, ShipsTheProjectsOwnCertificatesOnly) {
  const std::string shipped = ReadFile(SHIPPED_CA_BUNDLE);
  EXPECT_EQ(shipped, ReadFile(PROJECT_CA_BUNDLE)) << SHIPPED_CA_BUNDLE;
  std::string stray;
  const std::vector<std::string> bodies = CertificateBodies(shipped, stray);
  EXPECT_GE(bodies.size(), 100u);
  EXPECT_EQ(stray, "");
  for (const std::string& body : bodies) EXPECT_GT(body.size(), 500u) << body;
}

TEST(CertBundle, HoldsNoneOfTheBuildMachinesLocalCAs) {
  std::string stray;
  const std::vector<std::string> shipped = CertificateBodies(ReadFile(SHIPPED_CA_BUNDLE), stray);
  const std::set<std::string> trusted(shipped.begin(), shipped.end());
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(LOCAL_CA_DIR, error)) {
    if (!entry.is_regular_file()) continue;
    for (const std::string& body : CertificateBodies(ReadFile(entry.path()), stray))
      EXPECT_EQ(trusted.count(body), 0u) << entry.path();
  }
}

}  // namespace

// The system CA store at its real places and the CurlOptions and proxy
// settings of the registry, each inside the throw-away root.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/e2e/e2e_support.h"
#include "tests/enterprise/common/http/http_peers.h"

namespace {

using E2e::ShellQuote;

// The order is the order of the search: five bundle files, then four directories.
// NoStoreNamesTheNinePlaces expects the same sequence in the error text.
const char* const kCandidates[] = {
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/pki/tls/certs",
    "/etc/ssl/certs",
    "/etc/openssl/certs",
    "/usr/local/share/certs",
};

// Only the program path is quoted. The arguments go to the shell as they stand, so a caller quotes
// what needs it.
std::string Probe(const std::string& args) { return ShellQuote(HTTP_PROBE) + " " + args; }

// A script that starts from a machine without any of the nine places.
std::string Clean() {
  // With set -e a failing setup command ends the script with a non-zero status, which Run reports.
  std::string script = "set -e; rm -rf";
  for (const char* path : kCandidates) script += std::string(" ") + path;
  return script + "; ";
}

class SystemStores : public testing::Test {
 protected:
  void SetUp() override {
    // The scripts delete and write under /etc, so the tests need root. A skip in SetUp also keeps
    // the test body from running.
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
  }
  std::string Cert(const std::string& name) { return ShellQuote(HttpPeers::TestCertificates().File(name)); }
  E2e::RunResult Run(const std::string& script) {
    // Each run begins with Clean, so a script has to create the stores it wants to be found.
    E2e::RunResult r = E2e::ShellInThrowawayRoot(Clean() + script);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r;
  }
};

// The earlier bundle holds two certificates and the later one holds one, so a count of 2 shows
// that the first was read and the second was not added.
TEST_F(SystemStores, TheFirstExistingBundleWins) {
  const E2e::RunResult r = Run("mkdir -p /etc/pki/tls/certs /etc/ssl/certs; cat " + Cert("ca.pem") + " " +
                               Cert("server.pem") + " > /etc/pki/tls/certs/ca-bundle.crt; cat " + Cert("ca.pem") +
                               " > /etc/ssl/certs/ca-certificates.crt; " + Probe("cacerts"));
  EXPECT_EQ(r.out, "count 2\n");
}

// The file and the link to it count as two, while the certificate in sub is left out. The second
// probe shows that one unreadable file makes the whole directory load fail instead of being passed
// over.
TEST_F(SystemStores, DirectoryStoreReadsLinksAndSkipsSubdirectories) {
  const E2e::RunResult r =
      Run("mkdir -p /etc/ssl/certs/sub; cp " + Cert("ca.pem") + " /etc/ssl/certs/test-ca.pem; cp " + Cert("other.pem") +
          " /etc/ssl/certs/sub/other.pem; cd /etc/ssl/certs && ln -s test-ca.pem 1a2b3c4d.0; " + Probe("cacerts") +
          "; echo 'not a certificate' > /etc/ssl/certs/readme.txt; " + Probe("cacerts"));
  const std::string out = r.out;
  // Compares the first line alone, since the second probe's error follows it. Without a newline
  // find gives npos, npos + 1 is 0, and the empty text fails the comparison.
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "count 2\n") << out;
  EXPECT_NE(out.find("error 25e0005\n"), std::string::npos) << out;
  EXPECT_NE(out.find("reason 247ffff Can't load CA certificates from file: '/etc/ssl/certs/readme.txt'"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("reason 247ffff SSL: "), std::string::npos) << out;
}

TEST_F(SystemStores, NoStoreNamesTheNinePlaces) {
  const E2e::RunResult r = Run(Probe("cacerts"));
  EXPECT_EQ(r.out,
            "error 247ffff\n"
            "Can't find CA certificates location. Tried:\n"
            "  file: /etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem\n"
            "  file: /etc/pki/tls/certs/ca-bundle.crt\n"
            "  file: /etc/ssl/certs/ca-certificates.crt\n"
            "  file: /etc/ssl/ca-bundle.pem\n"
            "  file: /etc/pki/tls/cacert.pem\n"
            "  dir:  /etc/pki/tls/certs\n"
            "  dir:  /etc/ssl/certs\n"
            "  dir:  /etc/openssl/certs\n"
            "  dir:  /usr/local/share/certs\n");
}

TEST_F(SystemStores, RegistrySettingsAndProxy) {
  const E2e::RunResult none = Run(Probe("settings"));
  // Nothing stored: the defaults, no proxy, and no location line (the read
  // failure goes to the error log, which has no sink here).
  EXPECT_NE(none.out.find("location ''\npeer 1\nhost 1\nproxy '' '' ''\n"), std::string::npos) << none.out;
  EXPECT_EQ(none.out.find("log 2 247 "), std::string::npos) << none.out;

  // The commands are joined in one script so that the last probe sees what the earlier ones
  // stored; another Run would start again. VerifyPeer is stored with s and VerifyHost with n, and
  // only the latter takes effect below.
  const E2e::RunResult set = Run(Probe("setcurl CACertificatesLocation s /etc/test-ca.pem") + " && " +
                                 Probe("setcurl VerifyPeer s 0") + " && " + Probe("setcurl VerifyHost n 0") + " && " +
                                 Probe("setproxy proxy.example 3128 'lo%g:n' 'pa@ss'") + " && " + Probe("settings"));
  const std::string out = set.out;
  EXPECT_NE(out.find("log 2 247 "), std::string::npos) << out;
  EXPECT_NE(out.find("Curl CA certificates location: '/etc/test-ca.pem'\n"), std::string::npos) << out;
  // Peer stays 1 although "0" was stored with s, while host becomes 0. The user and password come
  // back unescaped, with % and @ as entered.
  EXPECT_NE(out.find("location '/etc/test-ca.pem'\npeer 1\nhost 0\nproxy 'proxy.example:3128' 'lo%g:n' 'pa@ss'\n"),
            std::string::npos)
      << out;
}

}  // namespace

/*
 * Checks that a PEM file is read into DER certificates, and that a failure arrives as one error
 * naming the file, with the cause as its reason. The fixtures are pieced together from the shared
 * test certificates and written below the scratch root. LoadError turns a throw into a value that
 * the tests can take apart.
 */
#include <gtest/gtest.h>

#include "core/common/error.h"
#include "enterprise/common/http/cacerts_from_file.h"
#include "tests/enterprise/common/http/transport_fixture.h"

namespace {

using namespace HttpPeers;

std::string Der(const Core::SizedBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.data.get()), buffer.size);
}

std::string WriteFixture(const std::string& name, const std::string& content) {
  const std::string path = ScratchRoot() + "/" + name;
  Spit(path, content);
  return path;
}

// An empty Error means the file loaded, so a case that should fail but doesn't is caught by the
// code comparison.
Common::Error LoadError(const std::string& path) {
  try {
    Http::EnumCACertificatesInFile(U(path));
  } catch (const Common::Error& error) {
    return error;
  }
  return Common::Error();
}

TEST(CaCertificatesFromFile, ThreeCertificatesAndACommentGiveThree) {
  const Certificates& c = TestCertificates();
  const std::string path = WriteFixture("three.pem", Slurp(c.File("ca.pem")) + Slurp(c.File("server.pem")) +
                                                         Slurp(c.File("other.pem")) + "# trailing comment\n");
  const auto list = Http::EnumCACertificatesInFile(U(path));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(Der(list.front()), Slurp(c.File("ca.der")));
}

TEST(CaCertificatesFromFile, FailuresNameTheFile) {
  const Certificates& c = TestCertificates();
  const std::string pem = Slurp(c.File("ca.pem"));
  // The damaged case starts with a whole certificate: one bad block fails the entire file.
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"none.pem", "just text\n"},
      {"empty.pem", ""},
      {"damaged.pem", pem + pem.substr(0, 40) + "AAAA\n-----END CERTIFICATE-----\n"},
  };
  for (const Case& k : cases) {
    const std::string path = WriteFixture(k.name, k.content);
    const Common::Error error = LoadError(path);
    EXPECT_EQ(error.GetCode(), 0x247FFFFu) << k.name;
    EXPECT_EQ(Narrow(error.GetText()), "Can't load CA certificates from file: '" + path + "'");
    EXPECT_EQ(Narrow(error.GetReason().GetText()).rfind("SSL: ", 0), 0u) << Narrow(error.GetReason().GetText());
  }
  const Common::Error missing = LoadError(ScratchRoot() + "/missing.pem");
  EXPECT_EQ(missing.GetCode(), 0x247FFFFu);
  // The shift drops the low 16 bits, so 0x25E000B becomes 0x25E.
  EXPECT_EQ(missing.GetReason().GetCode() >> 16, 0x25Eu);
}

}  // namespace

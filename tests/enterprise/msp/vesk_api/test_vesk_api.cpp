/*
 * Checks the client that asks a management server whether a set of credentials is accepted, from
 * tidying the address to turning replies into errors. The address helpers are tested as plain
 * functions. The client runs against a local scripted server, and once through a local proxy, so
 * that the request actually sent can be inspected. The reply mapping is then called directly,
 * because a HEAD reply has no body and the client alone could not reach the cases that depend on
 * one.
 */
#include "enterprise/msp/vesk_api/vesk_api.h"

#include <gtest/gtest.h>

#include "enterprise/common/strings/utf8.h"
#include "enterprise/msp/vesk_api/vesk_api_settings.h"
#include "tests/enterprise/common/http/transport_fixture.h"

namespace {

using namespace HttpPeers;

// Cuts each UTF-16 unit down to a char, which is only right for ASCII; the messages compared here
// are all ASCII.
std::string Narrow16(const Common::UString& text) { return std::string(text.begin(), text.end()); }

TEST(VeskAddress, NormalizeServerUrl) {
  const std::pair<std::string, std::string> cases[] = {
      {"  cloud.example/ ", "https://cloud.example"},
      {"https://cloud.example\\", "https://cloud.example"},
      {"https://cloud.example//", "https://cloud.example/"},
      {"http://cloud.example", "http://cloud.example"},
      {"ftp://h/", "ftp://h"},
      {"\tcloud.example:8443\n", "https://cloud.example:8443"},
      {"", "https://"},
      {"   ", "https://"},
      {"/", "https://"},
      {"h\xC3\xA9 ", "https://h\xC3\xA9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Vesk::NormalizeServerUrl(in), out) << "'" << in << "'";
}

TEST(VeskAddress, ExplicitPort) {
  const std::pair<std::string, std::int32_t> cases[] = {
      {"https://h:8443", 8443},   {"https://h:8443/bc", 8443},
      {"https://h", 0},           {"https://h/x:99", 0},
      {"https://u:p@h", 0},       {"https://u:p@h:7", 7},
      {"https://[::1]", 0},       {"https://[::1]:444/", 444},
      {"https://h:", 0},          {"https://h:99999", 0},
      {"https://h:12a", 0},       {"h:25", 25},
      {"https://127.0.0.1:0", 0}, {"", 0},
  };
  for (const auto& [in, port] : cases) EXPECT_EQ(Vesk::ExplicitPort(in), port) << in;
}

// Clears the proxy environment before each test, so that a proxy set on the machine running the
// tests cannot redirect a request.
class VeskClient : public ::testing::Test {
 protected:
  void SetUp() override { ClearProxyEnvironment(); }
  static std::unique_ptr<Vesk::VeskApiClient> Client(const TestServer& server,
                                                     const HttpProxySettings* proxy = nullptr) {
    // Through a proxy the server has a name only the proxy resolves: this
    // machine's own names never go through one.
    const std::string url = proxy != nullptr ? server.UrlFor("proxied.invalid") : server.Url();
    // The user name has a colon and the password a non-ASCII letter, so the header test can see
    // how both are encoded. The CA file lets the client accept the test server's certificate.
    return std::make_unique<Vesk::VeskApiClient>(Http::ServerAddress{url, 0},
                                                 Http::TransportCredentials{U("us:er"), ConvertFromUtf8("p\xC3\xA4ss")},
                                                 TestCertificates().File("ca.pem"), proxy);
  }
  // Scripts a reply for the one path the client asks for; only the status varies.
  static std::string Script(int status) {
    return "{\"/api/1/users/self/machines\": {\"status\": " + std::to_string(status) + "}}";
  }
};

// Pins the request as the server sees it: a single HEAD, with the credentials sent at once and not
// only after a challenge.
TEST_F(VeskClient, HeadCarriesBasicAuthOriginAndNoQuery) {
  TestServer server(Script(204));
  EXPECT_TRUE(Client(server)->CheckCredentials());
  const auto requests = server.Requests();
  // Has to be an ASSERT, since the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"].asString(), "HEAD");
  EXPECT_EQ(requests[0]["path"].asString(), "/api/1/users/self/machines");
  EXPECT_EQ(requests[0]["query"].asString(), "");
  // base64 of "us:er:p\xC3\xA4ss": the password goes out as UTF-8.
  EXPECT_EQ(TestServer::Header(requests[0], "Authorization"), "Basic dXM6ZXI6cMOkc3M=");
  EXPECT_EQ(TestServer::Header(requests[0], "Origin"), kVeskOrigin);
}

// There are three outcomes: the 2xx statuses tried return true, 401 and 403 return false, and the
// others tried throw. A caller therefore has to handle both a false result and an exception.
TEST_F(VeskClient, StatusDecidesTheAnswer) {
  for (int status : {200, 204, 299}) {
    TestServer server(Script(status));
    EXPECT_TRUE(Client(server)->CheckCredentials()) << status;
  }
  for (int status : {401, 403}) {
    TestServer server(Script(status));
    EXPECT_FALSE(Client(server)->CheckCredentials()) << status;
  }
  // 423 and 503 have texts of their own, but only 423 also has its own code; 503 shares 0x640003
  // with the general error, so the code alone does not tell them apart.
  const struct {
    int status;
    std::uint32_t code;
    std::string text;
  } errors[] = {
      {400, 0x640003, "An unexpected error has occurred. HTTP response code: 400."},
      {404, 0x640003, "An unexpected error has occurred. HTTP response code: 404."},
      {423, 0x640005, "The backup account is not activated or is disabled."},
      {500, 0x640003, "An unexpected error has occurred. HTTP response code: 500."},
      {503, 0x640003, "The management server is unavailable."},
  };
  for (const auto& c : errors) {
    TestServer server(Script(c.status));
    try {
      // The result is dropped because reaching the next line is already the failure.
      Client(server)->CheckCredentials();
      ADD_FAILURE() << c.status << " did not throw";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), c.code) << c.status;
      EXPECT_EQ(Narrow16(error.GetText()), c.text) << c.status;
      EXPECT_EQ(error.GetNumber("StatusCode"), c.status);
      EXPECT_STREQ(error.GetFieldNames(), "StatusCode,$module");
      EXPECT_STREQ(error.GetLocation().function, "CheckCredentials");
      // StatusCode is stored as a number, so asking for it as wide text gives null and no
      // conversion.
      EXPECT_EQ(error.GetWide("StatusCode"), nullptr);
      EXPECT_NE(error.GetAnsi("$module"), nullptr);
    }
  }
}

TEST_F(VeskClient, UnreachableServerIsTheTransferError) {
  // Starts a server only to learn a port number. It is destroyed at the end of the inner block, so
  // nothing should be listening there when the client connects.
  int port = 0;
  {
    TestServer gone;
    port = gone.Port();
  }
  Vesk::VeskApiClient client(Http::ServerAddress{"https://127.0.0.1:" + std::to_string(port), 0}, {},
                             TestCertificates().File("ca.pem"), nullptr);
  try {
    client.CheckCredentials();
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    // With no HTTP reply there is no status to map, so the error comes from the transfer and has a
    // code outside the client's own 0x64 range.
    EXPECT_EQ(error.GetCode(), 0x2470001u);
  }
}

TEST_F(VeskClient, TheGivenProxyCarriesTheRequestAndNoneWithout) {
  TestServer server(Script(200));
  TestProxy proxy;
  // The proxy is already running here, so its empty log shows that the client does not use one
  // unless it is given the settings.
  EXPECT_TRUE(Client(server)->CheckCredentials());
  EXPECT_TRUE(proxy.Log().empty());
  HttpProxySettings settings;
  settings.host = "127.0.0.1";
  settings.port = static_cast<std::uint16_t>(proxy.Port());
  // The proxied URL uses a name that does not resolve directly, so success is itself a sign that
  // the proxy was used.
  EXPECT_TRUE(Client(server, &settings)->CheckCredentials());
  const auto log = proxy.Log();
  ASSERT_EQ(log.size(), 1u);
  // The proxy is only asked for a tunnel to the host and port; the HTTPS request passes through it
  // encrypted, which is why a single CONNECT line is expected.
  EXPECT_EQ(log[0]["line"].asString(), "CONNECT proxied.invalid:" + std::to_string(server.Port()) + " HTTP/1.1");
}

// The reply mapping as other callers reach it, with bodies the HEAD never has.
Common::Error ErrorOf(std::int64_t status, const std::string& body) {
  Http::TransportResult reply;
  reply.status = status;
  reply.body = Bytes(body);
  // Turns the mapping's exception into a return value. An empty error means that nothing was
  // thrown, which the status 399 check relies on.
  try {
    Vesk::MakeErrorFromReply(reply, Common::MakeErrorLocation("test", "ErrorOf", 1));
  } catch (const Common::Error& error) {
    return error;
  }
  return Common::Error();
}

// Only the integer 1037 at error.code selects the two-factor text. The same digits as a string, a
// fraction, a bare value or inside an array fall back to the general text. Both texts share code
// 0x640002, so a caller can tell them apart only by the message.
TEST(VeskReplies, Status401ReadsTheErrorCodeTypeChecked) {
  const std::string twoFactor =
      "Cannot accept the credentials because two-factor authentication is enabled in the backup console. To "
      "register the machine, use registration token or code. Contact your organization administrator for details "
      "about two-factor authentication.";
  const std::string incorrect = "The login or password is incorrect.";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"error":{"code":1037}})", twoFactor},
      {R"(/* comment */ {"error":{"code":1037,"x":[]}})", twoFactor},
      {R"({"error":{"code":1036}})", incorrect},
      {R"({"error":{"code":"1037"}})", incorrect},
      {R"({"error":{"code":1037.5}})", incorrect},
      {R"({"error":{"code":true}})", incorrect},
      {R"({"error":1037})", incorrect},
      {R"({"error":[1037]})", incorrect},
      {R"({"error":"1037"})", incorrect},
      {R"({"code":1037})", incorrect},
      {R"([{"error":{"code":1037}}])", incorrect},
      {"1037", incorrect},
      {"{}", incorrect},
  };
  for (const auto& [body, text] : cases) {
    const Common::Error error = ErrorOf(401, body);
    EXPECT_EQ(error.GetCode(), 0x640002u) << body;
    EXPECT_EQ(Narrow16(error.GetText()), text) << body;
    EXPECT_EQ(error.GetNumber("StatusCode"), 401);
  }
  // A 403 gets its fixed text even though the body is not JSON, so its body does not lead to the
  // parse error that a 401 would give.
  const Common::Error forbidden = ErrorOf(403, "not json");
  EXPECT_EQ(forbidden.GetCode(), 0x640006u);
  EXPECT_EQ(Narrow16(forbidden.GetText()),
            "This account is disabled or belongs to the protection service administrator. Please specify an account "
            "created within the customer company.");
  // Marks the lower edge of the error range: 399 is not an error, while 400 is in the client's
  // table above. 600 shows that statuses past the 5xx range still get the general error.
  EXPECT_TRUE(ErrorOf(399, "").IsEmpty());
  EXPECT_EQ(Narrow16(ErrorOf(600, "").GetText()), "An unexpected error has occurred. HTTP response code: 600.");
}

// For a 401 the body must parse before a message can be chosen, so an HTML page, an empty body and
// cut-off JSON replace the credentials error with 0x640004. The run of 5000 open brackets checks
// that very deep nesting also ends in that error.
TEST(VeskReplies, A401BodyThatIsNoJsonIsTheParseError) {
  for (const std::string& body :
       std::vector<std::string>{"<html>denied</html>", "", "{\"error\":", std::string(5000, '[')}) {
    const Common::Error error = ErrorOf(401, body);
    EXPECT_EQ(error.GetCode(), 0x640004u) << body.substr(0, 20);
    const std::string text = Narrow16(error.GetText());
    // rfind with position 0 can match only at the start, which makes it a prefix test. The size
    // check after it requires the parser's own detail to follow the prefix.
    EXPECT_EQ(text.rfind("Failed to parse json: ", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("Failed to parse json: ").size()) << text;
    EXPECT_STREQ(error.GetLocation().function, "ParseJson");
  }
}

}  // namespace

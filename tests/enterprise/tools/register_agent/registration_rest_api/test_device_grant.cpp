// The device authorization grant against the scripted server playing the
// registration server's OAuth2 endpoints below "/bc".
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "enterprise/common/strings/utf8.h"
#include "enterprise/tools/register_agent/registration_rest_api/server_api.h"
#include "tests/core/common/registry/inside_throwaway_root.h"
#include "tests/enterprise/common/http/transport_fixture.h"

namespace {

using namespace HttpPeers;

// Drives the two calls of the device grant, the request for a code and the poll for a token,
// against a local server that answers from a script. Small helpers build that script as JSON text:
// one reply, a sequence of replies, and the map from the three paths to them. The fixture connects
// the client to a server, and the tests then compare the returned reply and output values with the
// requests the server recorded, including their times. An event shared with the fixture ends a
// poll early.
const char kClientId[] = "0f5e1c7a-2b44-4d61-9a3e-7c1d2e3f4a5b";
const char kMetadataPath[] = "/bc/.well-known/openid-configuration";

// A JSON string holding the text (bodies here are printable ASCII).
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Bodies are mostly JSON themselves and become strings inside the script, so {"a":1} turns
    // into "{\"a\":1}". A quote or backslash gets its prefix and is then copied below; a newline
    // is replaced altogether.
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// A script entry answering with `status` and `body`.
std::string Entry(int status, const std::string& body) {
  return "{\"status\": " + std::to_string(status) + ", \"body\": " + Quoted(body) + "}";
}

// @BASE@ becomes the address of the running server: the endpoints are absolute, and the port is
// not known before the server runs.
const std::string kMetadata =
    Entry(200, R"({"device_authorization_endpoint":"@BASE@/bc/device","token_endpoint":"@BASE@/bc/token"})");

// The three arguments are put in unquoted, so each must already be JSON: an Entry for one reply or
// a List for replies in turn.
std::string Script(const std::string& metadata, const std::string& device, const std::string& token) {
  return std::string("{\"") + kMetadataPath + "\": " + metadata + ", \"/bc/device\": " + device +
         ", \"/bc/token\": " + token + "}";
}

std::string Pending() { return Entry(400, R"({"error":"authorization_pending"})"); }
std::string List(const std::vector<std::string>& entries) {
  std::string out = "[";
  // The text starts as "[", so a size above 1 means that an entry is already there and a comma is
  // due.
  for (const std::string& e : entries) out += (out.size() > 1 ? ", " : "") + e;
  return out + "]";
}

// Holds one client and one stop event per test. A failed assertion in SetUp keeps the test body
// from running, so outside the throw-away root no test gets as far as opening the registry.
class DeviceGrant : public ::testing::Test {
 protected:
  void SetUp() override {
    // The transport reads the system registry, whose opening makes its
    // directory below /etc: never on the machine itself.
    ASSERT_TRUE(InsideThrowawayRoot());
    ClearProxyEnvironment();
    stop.Init(false, false);
  }
  void TearDown() override { stop.Destroy(); }
  // Can be called again for another server in the same test. The endpoints kept from the previous
  // server must not outlive that, since the tests with several servers count the posts that reach
  // each one.
  void Connect(const TestServer& server) {
    RegistrationTransportParams params;
    params.mode = 4;
    params.caBundlePath = TestCertificates().File("ca.pem");
    CreateRegistrationTransport(client, Http::ServerAddress{server.Url() + "/bc", 0}, nullptr, params);
  }
  // Connects afresh, so the metadata is fetched before the first poll. The device code holds & and
  // + to show in the posted body that it is encoded: dev%26code%2B1.
  HttpReply Poll(const TestServer& server, int interval, int& status, std::string& token) {
    Connect(server);
    return PollDeviceAuthorizationResult(client, kClientId, "dev&code+1", interval, stop, status, token);
  }
  // Leaves out the metadata GET, so index 0 is the first poll and the size is the number of polls.
  static std::vector<Json::Value> Posts(const TestServer& server) {
    std::vector<Json::Value> out;
    for (const Json::Value& r : server.Requests())
      if (r["method"].asString() == "POST") out.push_back(r);
    return out;
  }
  ServerApiClient client;
  Common::Event stop;
};

TEST_F(DeviceGrant, DeviceRequestIsTheEncodedFormAndFillsTheData) {
  TestServer server(Script(kMetadata, Entry(200, R"({"device_code":"D","user_code":"U-1","verification_uri":"https://v",
                                        "verification_uri_complete":"https://v?c=U-1","expires_in":900,
                                        "interval":7})"),
                           Pending()));
  Connect(server);
  DeviceAuthorizationData data;
  // The id, scope and name hold characters that would break a form: + & = and colons become
  // percent codes, the two UTF-8 bytes of the accented letter become %C3%A9, and a space becomes
  // %20, not a plus sign.
  const HttpReply reply = GetDeviceAuthorizationData(client, "a+b&c=d", "urn:x:tenant-id::backup_agent_admin",
                                                     ConvertFromUtf8("h\xC3\xA9 st"), data);
  EXPECT_EQ(reply.statusCode, 200u);
  EXPECT_EQ(data.deviceCode, "D");
  EXPECT_EQ(data.userCode, "U-1");
  EXPECT_EQ(data.verificationUri, "https://v");
  EXPECT_EQ(data.verificationUriComplete, "https://v?c=U-1");
  EXPECT_EQ(data.expiresIn, 900u);
  EXPECT_EQ(data.interval, 7u);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"].asString(), "GET");
  EXPECT_EQ(requests[0]["path"].asString(), kMetadataPath);
  EXPECT_EQ(requests[1]["method"].asString(), "POST");
  EXPECT_EQ(requests[1]["path"].asString(), "/bc/device");
  EXPECT_EQ(requests[1]["body"].asString(),
            "client_id=a%2Bb%26c%3Dd&scope=urn%3Ax%3Atenant-id%3A%3Abackup_agent_admin&display_name=h%C3%A9%20st");
  EXPECT_EQ(TestServer::Header(requests[1], "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(TestServer::Header(requests[1], "Authorization"), "");
  // The endpoints are kept: a second request and the poll fetch no metadata.
  GetDeviceAuthorizationData(client, kClientId, "s", U("h"), data);
  int status = -1;
  std::string token;
  // The token endpoint's only scripted reply is the pending one, so the stop is set beforehand to
  // keep the poll from going on.
  stop.Set();
  PollDeviceAuthorizationResult(client, kClientId, "D", 1, stop, status, token);
  // Request 0 is the one metadata fetch; it must not come up again at any later index.
  for (std::size_t i = 1; i < server.Requests().size(); ++i)
    EXPECT_NE(server.Requests()[i]["path"].asString(), kMetadataPath) << i;
}

TEST_F(DeviceGrant, MetadataFailureIsReturnedWithoutAPost) {
  TestServer server(Script(Entry(404, "no such thing"), Entry(200, "{}"), Pending()));
  Connect(server);
  DeviceAuthorizationData data;
  const HttpReply reply = GetDeviceAuthorizationData(client, kClientId, "s", U("h"), data);
  EXPECT_EQ(reply.statusCode, 404u);
  EXPECT_EQ(reply.body, "no such thing");
  int status = -1;
  std::string token;
  const HttpReply polled = PollDeviceAuthorizationResult(client, kClientId, "D", 1, stop, status, token);
  EXPECT_EQ(polled.statusCode, 404u);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(Posts(server).empty());
  // A failed fetch is not kept: the request and the poll each ask for the metadata once, and
  // neither goes on to a POST.
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(DeviceGrant, RepliesThatAreNoJsonOrOfTheWrongTypeAreTheReplyError) {
  const struct {
    std::string name;
    std::string metadata;
    std::string device;
    std::string function;
    // An empty text is found at position 0 of any string, so these rows only require that the
    // error has some text.
    std::string text;  // part of the error's text
  } cases[] = {
      {"device_not_json", kMetadata, Entry(200, "<html>"), "GetDeviceAuthorizationData", ""},
      {"device_deep", kMetadata, Entry(200, std::string(3000, '[') + std::string(3000, ']')),
       "GetDeviceAuthorizationData", ""},
      {"metadata_not_json", Entry(200, "{\"device_authorization_endpoint\":"), Entry(200, "{}"),
       "GetAuthorizationServerMetadata", ""},
      {"metadata_type", Entry(200, R"({"device_authorization_endpoint":5,"token_endpoint":"x"})"), Entry(200, "{}"),
       "GetAuthorizationServerMetadata", "'device_authorization_endpoint'"},
      {"interval_type", kMetadata, Entry(200, R"({"device_code":"D","interval":"5"})"), "GetDeviceAuthorizationData",
       "'interval'"},
      {"expiry_negative", kMetadata, Entry(200, R"({"expires_in":-1})"), "GetDeviceAuthorizationData", "'expires_in'"},
      {"code_type", kMetadata, Entry(200, R"({"device_code":{"a":1}})"), "GetDeviceAuthorizationData", "'device_code'"},
  };
  for (const auto& c : cases) {
    TestServer server(Script(c.metadata, c.device, Pending()));
    Connect(server);
    DeviceAuthorizationData data;
    // An error must leave the caller's data as it was. This differs from an error status, which is
    // returned as a reply and not thrown.
    data.userCode = "kept";
    try {
      GetDeviceAuthorizationData(client, kClientId, "s", U("h"), data);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), 0xAC0004u) << c.name;
      // The function in the error's location tells which reply was refused, the metadata or the
      // device answer, as both give the same code.
      EXPECT_EQ(error.GetLocation().function, c.function) << c.name;
      const std::string text = Narrow(error.GetText());
      EXPECT_FALSE(text.empty()) << c.name;
      EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ": " << text;
    }
    EXPECT_EQ(data.userCode, "kept") << c.name;
  }
}

TEST_F(DeviceGrant, DeviceErrorStatusIsReturnedWithTheDataEmpty) {
  TestServer server(Script(kMetadata, Entry(500, "{\"device_code\":\"D\"}"), Pending()));
  Connect(server);
  DeviceAuthorizationData data;
  const HttpReply reply = GetDeviceAuthorizationData(client, kClientId, "s", U("h"), data);
  EXPECT_EQ(reply.statusCode, 500u);
  EXPECT_EQ(reply.body, "{\"device_code\":\"D\"}");
  // The body would parse and holds a device code, but with status 500 nothing is taken from it.
  EXPECT_EQ(data.deviceCode, "");
}

// Seconds between a post and the one before it, by the server's record; i must be at least 1.
double Gap(const std::vector<Json::Value>& posts, std::size_t i) {
  return posts[i]["time"].asDouble() - posts[i - 1]["time"].asDouble();
}

TEST_F(DeviceGrant, PendingThreeTimesThenTheToken) {
  TestServer server(Script(kMetadata, Entry(200, "{}"),
                           List({Pending(), Pending(), Pending(), Entry(200, R"({"access_token":"T0k"})")})));
  // Starts at a value no case expects, so a status that was never written shows up.
  int status = -1;
  std::string token;
  const HttpReply reply = Poll(server, 1, status, token);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(token, "T0k");
  EXPECT_EQ(reply.statusCode, 200u);
  const auto posts = Posts(server);
  ASSERT_EQ(posts.size(), 4u);
  for (const Json::Value& post : posts) {
    EXPECT_EQ(post["path"].asString(), "/bc/token");
    EXPECT_EQ(post["body"].asString(),
              "grant_type=urn:ietf:params:oauth:grant-type:device_code&device_code=dev%26code%2B1&client_id=" +
                  std::string(kClientId));
    EXPECT_EQ(TestServer::Header(post, "Content-Type"), "application/x-www-form-urlencoded");
  }
  // The bound lies a little below the interval of one second to allow for timing differences.
  for (std::size_t i = 1; i < posts.size(); ++i) EXPECT_GE(Gap(posts, i), 0.95) << i;
}

TEST_F(DeviceGrant, NoIntervalWaitsFiveSecondsAndSlowDownAddsFive) {
  TestServer plain(Script(kMetadata, Entry(200, "{}"), List({Pending(), Entry(200, R"({"access_token":"a"})")})));
  TestServer slow(
      Script(kMetadata, Entry(200, "{}"),
             List({Entry(400, R"({"error":"slow_down"})"), Pending(), Entry(200, R"({"access_token":"b"})")})));
  int status = -1;
  std::string token;
  Poll(plain, 0, status, token);
  EXPECT_EQ(status, 0);
  auto posts = Posts(plain);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_GE(Gap(posts, 1), 4.95);
  // The upper bound matters as well: the wait without an interval is 5 seconds, not longer.
  EXPECT_LT(Gap(posts, 1), 5.9);
  Poll(slow, 1, status, token);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(token, "b");
  posts = Posts(slow);
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_GE(Gap(posts, 1), 5.95);
  // After slow_down the wait is 1 + 5 = 6 seconds. The second gap follows a plain pending reply
  // and is still 6, so the increase lasts but is not added a second time.
  EXPECT_GE(Gap(posts, 2), 5.95);
  EXPECT_LT(Gap(posts, 2), 6.9);
}

// Zero and negative intervals fall back to 5, and positive ones pass unchanged up to the largest
// int, which would overflow an int if counted in milliseconds. The smallest int is written as a
// difference because 2147483648 is no int literal.
TEST(PollWait, CountedInSecondsNeverNegative) {
  EXPECT_EQ(PollWaitSeconds(0), 5);
  EXPECT_EQ(PollWaitSeconds(-1), 5);
  EXPECT_EQ(PollWaitSeconds(-2147483647 - 1), 5);
  EXPECT_EQ(PollWaitSeconds(3), 3);
  EXPECT_EQ(PollWaitSeconds(2147483647), 2147483647);
}

// Lists the replies that end a poll. The same invalid_request gives 1 as the first answer but 2
// after a pending one, while expired_token gives 2 at once. Only a 400 can mean pending: a 401
// with that error text ends the poll.
TEST_F(DeviceGrant, EndingReplies) {
  const struct {
    std::string name;
    std::string token;  // the token endpoint's script
    // -2 is this table's own mark for a row that must throw; the reply status of such a row is not
    // compared.
    int status;
    std::uint32_t replyStatus;
    std::size_t posts;
  } cases[] = {
      {"invalid_first", Entry(400, R"({"error":"invalid_request"})"), 1, 400, 1},
      {"invalid_after_pending", List({Pending(), Entry(400, R"({"error":"invalid_request"})")}), 2, 400, 2},
      {"expired", Entry(400, R"({"error":"expired_token"})"), 2, 400, 1},
      {"denied", Entry(400, R"({"error":"access_denied"})"), 1, 400, 1},
      {"error_not_text", Entry(400, R"({"error":7})"), -2, 400, 1},
      {"400_not_json", Entry(400, "busy"), 1, 400, 1},
      {"401", Entry(401, R"({"error":"authorization_pending"})"), 1, 401, 1},
      {"500", List({Pending(), Entry(500, "oops")}), 1, 500, 2},
      {"200_root_not_object", Entry(200, "[1]"), 0, 200, 1},
  };
  for (const auto& c : cases) {
    TestServer server(Script(kMetadata, Entry(200, "{}"), c.token));
    int status = -1;
    // A poll that ends with status 0 must clear this old token even when the reply holds none, as
    // with the root "[1]".
    std::string token = "old";
    try {
      const HttpReply reply = Poll(server, 1, status, token);
      EXPECT_EQ(status, c.status) << c.name;
      EXPECT_EQ(reply.statusCode, c.replyStatus) << c.name;
    } catch (const Common::Error& error) {
      EXPECT_EQ(c.status, -2) << c.name;
      EXPECT_EQ(error.GetCode(), 0xAC0004u) << c.name;
      EXPECT_NE(Narrow(error.GetText()).find("'error'"), std::string::npos) << c.name;
    }
    // Checked for thrown errors too: no further poll may follow the reply that ended it.
    EXPECT_EQ(Posts(server).size(), c.posts) << c.name;
    if (c.status == 0) {
      EXPECT_EQ(token, "") << c.name;
    }
  }
}

TEST_F(DeviceGrant, TokenReplyThatIsNoJsonOrOfTheWrongTypeThrows) {
  // Bad JSON, a token of the wrong type and 3000 unclosed brackets, too deep for the parser, must
  // all end in the same error although the status is 200.
  for (const std::string& body :
       std::vector<std::string>{"not json", R"({"access_token":5})", std::string(3000, '[')}) {
    TestServer server(Script(kMetadata, Entry(200, "{}"), Entry(200, body)));
    int status = -1;
    std::string token;
    try {
      Poll(server, 1, status, token);
      ADD_FAILURE() << body.substr(0, 20);
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), 0xAC0004u);
      EXPECT_STREQ(error.GetLocation().function, "PollDeviceAuthorizationResult");
    }
    EXPECT_EQ(token, "");
  }
}

TEST_F(DeviceGrant, StopDuringAWaitEndsWithoutAnotherRequest) {
  TestServer server(Script(kMetadata, Entry(200, "{}"), Pending()));
  // Stopped once the server has the first poll, so the stop finds the wait.
  std::thread stopper([this, &server] {
    while (Posts(server).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.Set();
  });
  int status = -1;
  std::string token;
  // The interval is a day: a stop that did not end the wait leaves the test
  // to its time limit.
  const HttpReply reply = Poll(server, 86400, status, token);
  // The thread uses the server and the stop event, so it has to end before either goes away.
  stopper.join();
  EXPECT_EQ(status, 3);
  // A stopped poll still hands back the last reply it got, here the pending 400.
  EXPECT_EQ(reply.statusCode, 400u);
  EXPECT_EQ(Posts(server).size(), 1u);
}

TEST_F(DeviceGrant, TransportFailureEscapes) {
  int port = 0;
  {
    // Lives only for this block: it yields a port on which nothing listens once the server is
    // gone, so the connection fails.
    TestServer gone;
    port = gone.Port();
  }
  RegistrationTransportParams params;
  params.mode = 4;
  params.caBundlePath = TestCertificates().File("ca.pem");
  CreateRegistrationTransport(client, Http::ServerAddress{"https://127.0.0.1:" + std::to_string(port) + "/bc", 0},
                              nullptr, params);
  DeviceAuthorizationData data;
  try {
    GetDeviceAuthorizationData(client, kClientId, "s", U("h"), data);
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    // The code differs from the reply error 0xAC0004: a failure to connect passes through the
    // metadata fetch as it is.
    EXPECT_EQ(error.GetCode(), 0x2470001u);
  }
}

}  // namespace

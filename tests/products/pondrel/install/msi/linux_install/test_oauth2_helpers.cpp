// The pieces of the device-grant dialog that need no screen: the countdown
// text, the masked reply log, the browser command and the poller's hand-over.
#include "products/pondrel/install/msi/linux_install/register_helper_oauth2.h"

#include <gtest/gtest.h>

#include "tests/core/common/registry/inside_throwaway_root.h"
#include "tests/enterprise/common/http/transport_fixture.h"
#include "tests/products/pondrel/install/msi/linux_install/log_capture.h"

namespace {

TEST(RegistrationCode, CountdownAndItsEnd) {
  const struct {
    std::uint32_t start, lifetime, now;
    std::string text;
  } cases[] = {
      {1000, 600, 1000, "AB-12 (expires in 00:10:00)"},
      {1000, 600, 1001, "AB-12 (expires in 00:09:59)"},
      {1000, 600, 1599, "AB-12 (expires in 00:00:01)"},
      {1000, 600, 1600, "AB-12 (expires in 00:00:00)"},  // the lifetime has passed
      {1000, 600, 99999, "AB-12 (expires in 00:00:00)"},
      {1000, 600, 999, "AB-12 (expires in 00:00:00)"},  // the clock is behind the start
      {1000, 600, 0, "AB-12 (expires in 00:00:00)"},
      {0, 400000, 1, "AB-12 (expires in 111:06:39)"},       // hours past two digits
      {4294967295u, 10, 3, "AB-12 (expires in 00:00:06)"},  // the counter wrapped
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatRegistrationCode("AB-12", c.start, c.lifetime, c.now), c.text) << c.start << " " << c.now;
}

TEST(ReplyLog, TokensAndDeviceCodesAreMaskedAtAnyDepth) {
  // A reply that does not parse shows only its length.
  EXPECT_EQ(MaskReplyForLog("not json {\"access_token\":\"S\""), "<28 bytes that are not JSON>");
  EXPECT_EQ(MaskReplyForLog(""), "");
  EXPECT_EQ(MaskReplyForLog(std::string(3000, '[')), "<3000 bytes that are not JSON>");
  // Comments are no part of what a reply means: they are not written back.
  for (const char* commented : {R"({"a":1 /* "access_token" : "S9" */})", "{\"a\":1 // \"access_token\":\"S9\"\n}",
                                R"(/* "S9" */ {"access_token":"S9"})"}) {
    const std::string masked = MaskReplyForLog(commented);
    EXPECT_EQ(masked.find("S9"), std::string::npos) << masked;
    EXPECT_EQ(masked.find("/"), std::string::npos) << masked;
  }
  const std::string masked = MaskReplyForLog(
      R"({"access_token":"A1","device_code":"D1","refresh_token":"R1","id_token":"I1","user_code":"U1",)"
      R"("x":{"my_token":"M1","list":[{"access_token":"A2"},"keep"]},"token":"T1","n":5})");
  for (const char* secret : {"A1", "D1", "R1", "I1", "M1", "A2"}) EXPECT_EQ(masked.find(secret), std::string::npos);
  for (const char* kept : {"U1", "T1", "keep", "\"n\" : 5"}) EXPECT_NE(masked.find(kept), std::string::npos) << kept;
  EXPECT_NE(masked.find("\n   \"access_token\" : \"********\""), std::string::npos) << masked;
  // Roots that are no object: arrays are walked, anything else stays.
  EXPECT_EQ(MaskReplyForLog(R"([{"device_code":"D"}])").find("\"D\""), std::string::npos);
  EXPECT_EQ(MaskReplyForLog("\"text\""), "\"text\"");
  EXPECT_EQ(MaskReplyForLog("17"), "17");

  LogCapture log;
  LogHttpReply(HttpReply{400, R"({"device_code":"D9"})"});
  EXPECT_NE(log.Text().find("Reply code: 400\nBody:\n{\n   \"device_code\" : \"********\"\n}\n"), std::string::npos)
      << log.Text();
}

TEST(BcAddress, SlashAndEmpty) {
  EXPECT_EQ(MakeBcAddress("https://h"), "https://h/bc");
  EXPECT_EQ(MakeBcAddress("https://h/"), "https://h/bc");
  EXPECT_EQ(MakeBcAddress("https://h:8443/x"), "https://h:8443/x/bc");
  EXPECT_EQ(MakeBcAddress(""), "");
}

TEST(BrowserCommand, OnlyHttpsAndNeverAsRoot) {
  const std::string uri = "https://r.example/a?c=X&d='1'";
  const std::string tail = " '/usr/bin/xdg-open' 'https://r.example/a?c=X&d='\\''1'\\''' </dev/null >/dev/null 2>&1 &";
  const struct {
    std::string name;
    std::string uri;
    const char* sudoUser;
    unsigned uid;
    std::string command;  // empty: refused
  } cases[] = {
      {"sudo_user", uri, "nobody", 0, "sudo -i -u 'nobody'" + tail},
      {"not_root_without_sudo", uri, nullptr, 1000, tail.substr(1)},
      {"empty_sudo_user_not_root", uri, "", 1000, tail.substr(1)},
      {"root_without_sudo", uri, nullptr, 0, ""},
      {"empty_sudo_user_root", uri, "", 0, ""},
      {"sudo_user_root", uri, "root", 0, ""},
      {"no_account", uri, "no-such-user-x7", 0, ""},
      {"plain_http", "http://r.example/a", "nobody", 0, ""},
      {"other_scheme", "file:///etc/passwd", "nobody", 0, ""},
      {"upper_case_scheme", "HTTPS://r.example", "nobody", 0, ""},
      {"blank", "https://r.example/a b", "nobody", 0, ""},
      {"control", "https://r.example/a\nb", "nobody", 0, ""},
      {"delete", "https://r.example/a\x7f", "nobody", 0, ""},
  };
  for (const auto& c : cases) {
    std::string refusal;
    EXPECT_EQ(MakeBrowserCommand("/usr/bin/xdg-open", c.uri, c.sudoUser, c.uid, refusal), c.command) << c.name;
    EXPECT_EQ(refusal.empty(), !c.command.empty()) << c.name << ": " << refusal;
  }
}

using namespace HttpPeers;

class Poller : public ::testing::Test {
 protected:
  void SetUp() override {
    // The transport reads the system registry, whose opening makes its
    // directory below /etc: never on the machine itself.
    ASSERT_TRUE(InsideThrowawayRoot());
    ClearProxyEnvironment();
    const std::string pending = R"({"status": 400, "body": "{\"error\":\"authorization_pending\"}"})";
    server = std::make_unique<TestServer>(
        std::string("{\"/bc/.well-known/openid-configuration\": {\"body\": "
                    "\"{\\\"token_endpoint\\\":\\\"@BASE@/bc/token\\\"}\"}, \"/bc/token\": ") +
        pending + "}");
    RegistrationTransportParams params;
    params.mode = 4;
    params.caBundlePath = TestCertificates().File("ca.pem");
    CreateRegistrationTransport(client, Http::ServerAddress{server->Url() + "/bc", 0}, nullptr, params);
    data.deviceCode = "D";
    // A day between polls: a stop that did not end the wait leaves the test
    // to its time limit.
    data.interval = 86400;
    poller = std::make_unique<DevicePoller>();
    ASSERT_TRUE(poller->OpenPipe());
    poller->client = &client;
    poller->data = &data;
  }
  std::unique_ptr<TestServer> server;
  ServerApiClient client;
  DeviceAuthorizationData data;
  std::unique_ptr<DevicePoller> poller;
};

TEST_F(Poller, ACancelRightAfterTheStartIsKept) {
  // The start clears an earlier signal before the thread exists, so the
  // Cancel that follows at once is the one the poll sees.
  poller->stopEvent.Set();
  const int readEnd = StartDevicePoller(*poller);
  EXPECT_EQ(readEnd, poller->pipeRead);
  poller->stopEvent.Set();
  std::string token = "old";
  EXPECT_EQ(WaitDevicePoller(*poller, token), 3);
  EXPECT_EQ(token, "");
  char byte = 0;
  EXPECT_EQ(read(poller->pipeRead, &byte, 1), 1);
  EXPECT_EQ(byte, 's');
  EXPECT_EQ(poller->replyStatusCode, 400u);
  EXPECT_EQ(WaitDevicePoller(*poller, token), 3);  // nothing left to join
}

TEST_F(Poller, DestroyingAPollerStopsItsThread) {
  StartDevicePoller(*poller);
  poller.reset();
}

}  // namespace

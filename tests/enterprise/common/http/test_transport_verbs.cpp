/*
 * Sends requests with each verb to a local TLS server and compares what the server recorded, and
 * what came back, with what was asked. The tests share one pattern: start a server, optionally
 * with scripted answers, make a transport to it, send, then read the server's list of requests in
 * the order they were sent. Further tests cover multipart uploads, the forms of authentication,
 * the content of results and errors, and the refusal of plain HTTP. The fixture clears the proxy
 * variables first, so that the environment cannot redirect a request.
 */
#include <gtest/gtest.h>

#include "core/common/error.h"
#include "enterprise/common/http/http_errors.h"
#include "tests/enterprise/common/http/transport_fixture.h"

namespace {

using namespace HttpPeers;

class TransportVerbs : public ::testing::Test {
 protected:
  void SetUp() override { ClearProxyEnvironment(); }
};

TEST_F(TransportVerbs, EveryVerbAsTheServerRecordedIt) {
  TestServer server;
  // The base URL has a path of its own, so "items" and "/empty" both have to land below /base.
  auto transport = MakeTransport(server.Url() + "/base", TrustingOptions());
  Http::TransportRequest request = Request("items");
  // Query and headers are given out of order on purpose; the checks below expect them sorted by
  // key.
  request.query = {{"b", "2"}, {"a", "x y"}};
  request.headers = {{"X-B", "2"}, {"X-A", "1"}};
  request.body = Bytes("payload");
  Http::TransportRequest empty = Request("/empty");

  EXPECT_EQ(transport->Head(request).status, 200);
  EXPECT_EQ(Text(transport->Get(request).body), "ok");
  transport->Post(request);
  transport->Put(request);
  transport->Delete(request);
  transport->Patch(request);
  transport->Delete(empty);
  transport->Post(empty);
  transport->Put(empty);
  transport->Patch(empty);

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 10u);
  // Both tables run parallel to the calls above: entries 0 to 5 are the full request, 6 to 9 the
  // empty one.
  const char* methods[] = {"HEAD", "GET", "POST", "PUT", "DELETE", "PATCH", "DELETE", "POST", "PUT", "PATCH"};
  // HEAD and GET are given the payload too, but the server must see no body from them.
  const char* bodies[] = {"", "", "payload", "payload", "payload", "payload", "", "", "", ""};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Json::Value& r = requests[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(r["method"].asString(), methods[i]);
    EXPECT_EQ(r["body"].asString(), bodies[i]);
    if (i < 6) {
      EXPECT_EQ(r["path"].asString(), "/base/items");
      EXPECT_EQ(r["query"].asString(), "a=x%20y&b=2");
      EXPECT_EQ(TestServer::Header(r, "X-A"), "1");
      EXPECT_EQ(TestServer::Header(r, "X-B"), "2");
    } else {
      EXPECT_EQ(r["path"].asString(), "/base/empty");
    }
    // No basic authentication without a user.
    EXPECT_EQ(TestServer::Header(r, "Authorization"), "");
  }
  // Headers go in map order.
  std::vector<std::string> names;
  // Request 2 is the POST. Its headers are recorded as pairs in the order received, so the
  // position of a name shows the order of sending.
  for (const Json::Value& pair : requests[2]["headers"]) names.push_back(pair[0].asString());
  EXPECT_LT(std::find(names.begin(), names.end(), "X-A"), std::find(names.begin(), names.end(), "X-B"));
  // An empty DELETE sends no body at all; POST, PUT and PATCH an empty one.
  EXPECT_FALSE(requests[6]["has_length"].asBool() && TestServer::Header(requests[6], "Content-Length") != "0");
  // These three must state a length of 0 rather than leave it out.
  for (int i = 7; i < 10; ++i) EXPECT_EQ(TestServer::Header(requests[i], "Content-Length"), "0") << i;
}

TEST_F(TransportVerbs, MultipartNamesAnEmptyPartFilepart) {
  TestServer server;
  auto transport = MakeTransport(server.Url(), TrustingOptions());
  // The empty first field is the part's name, which goes out as "filepart". The text "unused" is
  // not looked for in the body.
  Http::TransportFilePart part{"", "unused", "report.txt", "text/plain", Bytes("file bytes")};
  Http::TransportRequest request = Request("/upload");
  // The request's own body gives way to the file part, which the search for "not sent" confirms.
  request.body = Bytes("not sent");
  transport->PostMultipart(request, part);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string body = requests[0]["body"].asString();
  EXPECT_NE(body.find("name=\"filepart\"; filename=\"report.txt\""), std::string::npos) << body;
  EXPECT_NE(body.find("Content-Type: text/plain\r\n\r\nfile bytes\r\n"), std::string::npos) << body;
  EXPECT_EQ(body.find("not sent"), std::string::npos);
  // rfind with position 0 tests for a prefix, since the boundary after it differs between
  // requests.
  EXPECT_EQ(TestServer::Header(requests[0], "Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
}

TEST_F(TransportVerbs, AuthenticationForms) {
  TestServer server;
  auto options = TrustingOptions();
  auto basic = MakeTransport(server.Url(), options, {U("user"), U("p@ss:w")});
  // A password without a user must not lead to an Authorization header.
  auto noUser = MakeTransport(server.Url(), options, {U(""), U("secret")});
  Http::Curl::TransportFactory factory(options);
  auto token = factory.CreateTransport({server.Url(), 0}, Http::TransportAuthorization{"Bearer", "tok123"});
  basic->Get(Request("a"));
  noUser->Get(Request("b"));
  token->Get(Request("c"));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // The base64 form of "user:p@ss:w": the user and the password are joined by a colon and sent
  // without further escaping.
  EXPECT_EQ(TestServer::Header(requests[0], "Authorization"), "Basic dXNlcjpwQHNzOnc=");
  EXPECT_EQ(TestServer::Header(requests[1], "Authorization"), "");
  // The scheme and the token are joined by one space.
  EXPECT_EQ(TestServer::Header(requests[2], "Authorization"), "Bearer tok123");
}

TEST_F(TransportVerbs, StatusHeadersAndBodyComeBack) {
  // The raw headers hold a value with two leading spaces, cookies with attributes and a line that
  // ends in a bare newline, so trimming and folding are tested on a real response.
  TestServer server(R"({"/missing": {"status": 404, "body": "not here",
      "raw_headers": "Vary: a\r\nVary:  b\r\nSet-Cookie: s=1; Path=/\r\nSet-Cookie: t=2; Secure\r\nX-Bare: ab\n"}})");
  auto transport = MakeTransport(server.Url(), TrustingOptions());
  const Http::TransportResult result = transport->Get(Request("/missing"));
  // A 404 is a result, not an error: it comes back with its body and headers and nothing is
  // thrown.
  EXPECT_EQ(result.status, 404);
  EXPECT_EQ(Text(result.body), "not here");
  EXPECT_EQ(result.headers.at("Vary"), "ab");
  EXPECT_EQ(result.headers.at("Set-Cookie"), "s=1t=2");
  EXPECT_EQ(result.headers.at("X-Bare"), "ab");
  // Address and port come back as the transport was given them. The port is part of the URL here,
  // so the separate one stays 0.
  EXPECT_EQ(result.address, server.Url());
  EXPECT_EQ(result.port, 0);
  EXPECT_GT(result.totalTime, 0);
}

TEST_F(TransportVerbs, RefusedConnectionIsATransferErrorAndTheTransportGoesOn) {
  // Takes the port of a server that has already stopped, so that the connection is refused. The
  // scope has to close before the request is sent.
  int closedPort;
  {
    TestServer gone;
    closedPort = gone.Port();
  }
  Http::Curl::TransportFactory factory(TrustingOptions());
  auto transport = factory.CreateTransport({"https://127.0.0.1", closedPort}, Http::TransportCredentials{});
  try {
    transport->Get(Request("/x"));
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0x2470001u);
    // Compared as one string, so the order of the fields counts as well as their names.
    EXPECT_STREQ(error.GetFieldNames(), "requestType,uri,host,port,curlResult,$module");
    EXPECT_STREQ(error.GetAnsi("requestType"), "GET");
    // The URI leaves out the port, which has a field of its own.
    EXPECT_STREQ(error.GetAnsi("uri"), "https://127.0.0.1/x");
    EXPECT_STREQ(error.GetAnsi("host"), "https://127.0.0.1");
    EXPECT_EQ(error.GetNumber("port"), closedPort);
    EXPECT_EQ(error.GetNumber("curlResult"), 7);
    EXPECT_EQ(Narrow(error.GetText()), "HTTP transfer error");
    // The outer error says only that the transfer failed; curl's own words are in the reason.
    const Common::Error reason = error.GetReason();
    EXPECT_EQ(reason.GetCode(), 0x2260007u);
    EXPECT_NE(Narrow(reason.GetText()).find("Failed to connect"), std::string::npos) << Narrow(reason.GetText());
  }
  // The same transport reaches a server that now listens there.
  TestServer server("{}", "server", closedPort);
  EXPECT_EQ(transport->Get(Request("/x")).status, 200);
}

TEST_F(TransportVerbs, PlainHttpIsRefusedBeforeSending) {
  // The scripted answer redirects to a plain HTTP address.
  TestServer server(R"({"/jump": {"status": 307, "headers": [["Location", "http://127.0.0.1:1/clear"]]}})");
  auto plain = MakeTransport("http://127.0.0.1:" + std::to_string(server.Port()), TrustingOptions());
  try {
    plain->Post(Request("/a"));
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0x2470001u);
    EXPECT_EQ(error.GetNumber("curlResult"), 1);  // unsupported protocol
  }
  // The refusal comes before any connection: the server has logged nothing.
  EXPECT_TRUE(server.Log().empty());
  auto secure = MakeTransport(server.Url(), TrustingOptions());
  Http::TransportRequest request = Request("/jump");
  // A 307 asks for the same method and body again, so following it would send this text
  // unencrypted.
  request.body = Bytes("device code");
  try {
    secure->Post(request);
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0x2470001u);
    EXPECT_EQ(error.GetNumber("curlResult"), 1);
  }
  // The one request is the POST to /jump; the plain one never arrived.
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace

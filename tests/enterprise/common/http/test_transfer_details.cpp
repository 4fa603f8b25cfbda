/*
 * Tests the text helpers behind a transfer without any network: building the request URL, trimming
 * and folding response headers, and preparing libcurl's debug output for a log. Each helper is
 * called directly on literal input and its result compared. The debug cases matter most for safety
 * of secrets, since they fix which values are replaced by asterisks and which text stays readable.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstring>

#include "enterprise/common/http/curl_transfer_details.h"

namespace {

using Http::Curl::DebugText;
using Http::Curl::FoldHeaderLine;
using Http::Curl::MakeRequestUrl;
using Http::Curl::TrimHeaderValue;

// Base and path meet at one slash whether both, one or neither brings it. An empty base leaves the
// path as it is, and an empty path adds nothing to a base that ends in a slash.
TEST(TransferDetails, UrlJoinsWithExactlyOneSlash) {
  struct Case {
    const char* base;
    const char* path;
    const char* url;
  } cases[] = {
      {"https://h/", "/a", "https://h/a"},
      {"https://h/", "a", "https://h/a"},
      {"https://h", "/a", "https://h/a"},
      {"https://h", "a", "https://h/a"},
      {"", "/a", "/a"},
      {"https://h/", "", "https://h/"},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeRequestUrl(nullptr, c.base, c.path, {}), c.url) << c.base << c.path;
}

// The map sorts by key, so a comes before b whatever the order given. Names are escaped as well as
// values: "k&=" becomes k%26%3D.
TEST(TransferDetails, QueryIsEscapedInMapOrder) {
  EXPECT_EQ(MakeRequestUrl(nullptr, "https://h", "p", {{"b", "2"}, {"a", "x y"}}), "https://h/p?a=x%20y&b=2");
  EXPECT_EQ(MakeRequestUrl(nullptr, "https://h", "p", {{"k&=", "v/?"}}), "https://h/p?k%26%3D=v%2F%3F");
}

// Trailing spaces stay, and of two line ends only the last goes: " a\r\n\r\n" gives "a\r\n".
TEST(TransferDetails, TrimStripsOneLineEndThenLeadingSpaces) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{" ab  \r\n", "ab  "},   {" ab\n", "ab"}, {"ab", "ab"},
               {" a\r\n\r\n", "a\r\n"}, {"   \r\n", ""}, {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(TrimHeaderValue(c.in), c.out) << c.in;
}

// Values of a repeated name are joined with nothing between them, so a and b give "ab". Set-Cookie
// keeps only the part before the semicolon. Names differ by case, and the status line and the
// blank line add no entry.
TEST(TransferDetails, HeadersFoldByName) {
  Http::HeaderMap headers;
  for (const char* line : {"HTTP/1.1 200 OK\r\n", "Vary: a\r\n", "Vary: b\r\n", "Set-Cookie: s=1; Path=/\r\n",
                           "Set-Cookie: t=2; Secure\r\n", "Set-Cookie: u=3\r\n", "X-Bare: ab\n", "vary: c\r\n", "\r\n"})
    FoldHeaderLine(headers, line, std::strlen(line));
  const Http::HeaderMap expected = {{"Vary", "ab"}, {"vary", "c"}, {"Set-Cookie", "s=1t=2u=3"}, {"X-Bare", "ab"}};
  EXPECT_EQ(headers, expected);
}

TEST(TransferDetails, DebugTextCutsAndMasksSecrets) {
  auto text = [](int type, const std::string& data) { return DebugText(type, data.data(), data.size()); };
  EXPECT_EQ(text(CURLINFO_TEXT, "Connected to h:\r\n"), "Connected to h");
  EXPECT_EQ(text(CURLINFO_TEXT, " \r\n"), "");
  // Text made up of nothing but a colon, a space and a line end comes back uncut, unlike the colon
  // after "Connected to h" above.
  EXPECT_EQ(text(CURLINFO_TEXT, ": \r\n"), ": \r\n");
  EXPECT_EQ(text(CURLINFO_HEADER_OUT, "GET / HTTP/1.1\r\nAuthorization: Basic abc\r\nCookie: k=v\r\nHost: h\r\n\r\n"),
            "GET / HTTP/1.1\r\nAuthorization: ********\r\nCookie: ********\r\nHost: h");
  EXPECT_EQ(text(CURLINFO_HEADER_OUT, "Proxy-Authorization: Basic xy\r\n"), "Proxy-Authorization: ********");
  EXPECT_EQ(text(CURLINFO_HEADER_IN, "Set-Cookie: a=b\r\n"), "Set-Cookie: ********");
  // Cookie is masked in outgoing headers only; in a response the secret is in Set-Cookie.
  EXPECT_EQ(text(CURLINFO_HEADER_IN, "Cookie: a=b\r\n"), "Cookie: a=b");
  // libcurl's info lines for HTTP/2 request headers and stored cookies.
  EXPECT_EQ(text(CURLINFO_TEXT, "h2h3 [authorization: Bearer tok]\n"), "h2h3 [authorization: ********]");
  EXPECT_EQ(text(CURLINFO_TEXT, "h2h3 [proxy-authorization: Basic xy]\n"), "h2h3 [proxy-authorization: ********]");
  EXPECT_EQ(text(CURLINFO_TEXT, "h2h3 [:path: /a]\n"), "h2h3 [:path: /a]");
  // Only the quoted value is masked, so the log still tells which cookie was stored and for which
  // domain.
  EXPECT_EQ(text(CURLINFO_TEXT, "Added cookie sid=\"s3cr\" for domain h, path /, expire 0\n"),
            "Added cookie sid=\"********\" for domain h, path /, expire 0");
  EXPECT_EQ(text(CURLINFO_TEXT, "Replaced cookie sid=\"ab\" for domain h, path /, expire 0\n"),
            "Replaced cookie sid=\"********\" for domain h, path /, expire 0");
}

}  // namespace

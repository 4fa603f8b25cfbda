/*
 * Joins request URLs, folds received header lines into a map and turns libcurl's debug data into
 * trace lines with secrets masked. TraceDebugData picks the kinds of data to show, DebugText trims
 * the text and sends it by kind to a masking helper, and Trace writes what is left, so a secret
 * has to be masked before the text reaches Trace. The functions keep no state between calls and
 * work on the caller's strings and map.
 */
#include "enterprise/common/http/curl_transfer_details.h"

#include <curl/curl.h>

#include <cstring>

#include "core/common/secret_mask.h"
#include "enterprise/common/http/curl_escape.h"
#include "enterprise/common/http/http_errors.h"
#include "ext/include/logging/log.h"

namespace Http {
namespace Curl {
namespace {

// The offset must not exceed the size of the text: the unsigned subtraction would wrap and let the
// length test pass.
bool StartsWithNoCase(const std::string& text, std::size_t at, const char* prefix) {
  const std::size_t length = std::strlen(prefix);
  return text.size() - at >= length && strncasecmp(text.c_str() + at, prefix, length) == 0;
}

// Replaces the value of every line that starts with one of `names` (each
// ending with ':') by the fixed mask.
void MaskHeaderValues(std::string& text, const char* const* names, std::size_t count) {
  // For "Cookie: a=b\r\n" the value starts at 8, stop is 11 and end is 12. Three characters give
  // way to eight stars and end moves to 17, where the line feed now stands, so a following line
  // would start at 18. With the old end the scan would resume inside the mask.
  for (std::size_t line = 0; line < text.size();) {
    std::size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    for (std::size_t i = 0; i < count; ++i) {
      if (!StartsWithNoCase(text, line, names[i])) continue;
      std::size_t at = line + std::strlen(names[i]);
      while (at < end && text[at] == ' ') ++at;
      std::size_t stop = end;
      if (stop > at && text[stop - 1] == '\r') --stop;
      if (stop > at) {
        text.replace(at, stop - at, kSecretMaskStars);
        end = at + std::strlen(kSecretMaskStars) + (end - stop);
      }
      break;
    }
    line = end + 1;
  }
}

void MaskRange(std::string& text, std::size_t begin, std::size_t end) {
  if (end > begin) text.replace(begin, end - begin, kSecretMaskStars);
}

// libcurl's own info lines carry secrets too: each HTTP/2 request header
// ("h2h3 [authorization: Basic ...]") and each cookie it stores
// ("Added cookie k="v" for domain ...").
void MaskInfoSecrets(std::string& text, const char* const* headerNames, std::size_t count) {
  static const char kHeader[] = "h2h3 [";
  if (StartsWithNoCase(text, 0, kHeader)) {
    std::string header = text.substr(sizeof kHeader - 1);
    const bool closed = !header.empty() && header.back() == ']';
    // The bracket comes off first, since the mask runs to the end of the line and would swallow
    // it.
    if (closed) header.pop_back();
    MaskHeaderValues(header, headerNames, count);
    text = kHeader + header + (closed ? "]" : "");
    return;
  }
  for (const char* prefix : {"Added cookie ", "Replaced cookie "}) {
    if (!StartsWithNoCase(text, 0, prefix)) continue;
    const std::size_t open = text.find("=\"", std::strlen(prefix));
    if (open == std::string::npos) return;
    // The last match is taken, as the value may hold the same words. An empty value gives close ==
    // open + 2 and nothing to mask; with no usable end the rest of the text is masked.
    std::size_t close = text.rfind("\" for domain ");
    if (close == std::string::npos || close < open + 2) close = text.size();
    MaskRange(text, open + 2, close);
    return;
  }
}

void Trace(const char* format, const char* text, unsigned long size) {
  Logging::TraceLocation where;
  Logging::MakeLocation(where, "enterprise/common/http/curl_transfer_details", "DebugCallback", __LINE__);
  if (text) {
    Logging::LogFormatted(1, kCurlTraceModule, format, where, text);
  } else {
    Logging::LogFormatted(1, kCurlTraceModule, format, where, size);
  }
}

}  // namespace

std::string MakeRequestUrl(CURL* handle, const std::string& base, const std::string& path, const HeaderMap& query) {
  std::string url;
  // "host/" and "/a" give "host/a", and so do "host" and "a". When either side is empty no slash
  // is added.
  if (!base.empty() && !path.empty()) {
    if (base.back() == '/') {
      url = base + (path.front() == '/' ? path.substr(1) : path);
    } else {
      url = base + (path.front() == '/' ? path : "/" + path);
    }
  } else {
    url = base + path;
  }
  bool first = true;
  for (const auto& [key, value] : query) {
    const std::string escapedValue = Escape(handle, value);
    const std::string escapedKey = Escape(handle, key);
    url += first ? "?" : "&";
    url += escapedKey + "=" + escapedValue;
    first = false;
  }
  return url;
}

std::string TrimHeaderValue(const std::string& value) {
  std::size_t end = value.size();
  if (end >= 2 && value[end - 2] == '\r' && value[end - 1] == '\n') {
    end -= 2;
  } else if (end >= 1 && value[end - 1] == '\n') {
    end -= 1;
  }
  std::size_t begin = 0;
  while (begin < end && value[begin] == ' ') ++begin;
  return value.substr(begin, end - begin);
}

void FoldHeaderLine(HeaderMap& headers, const char* data, std::size_t size) {
  const std::string line(data, size);
  const std::size_t colon = line.find(':');
  // Status lines such as "HTTP/1.1 200 OK" and the blank line that ends the headers leave here.
  if (colon == std::string::npos) return;
  const std::string name = line.substr(0, colon);
  std::string value = TrimHeaderValue(line.substr(colon + 1));
  if (name == "Set-Cookie") {
    const std::size_t semicolon = value.find(';');
    if (semicolon != std::string::npos) value.resize(semicolon);
  }
  // Nothing goes in between: "a" and then "b" under one name give "ab".
  headers[name] += value;
}

std::string DebugText(int type, const char* data, std::size_t size) {
  std::string text(data, size);
  // strchr also finds the terminating zero of its set, so a zero byte in the data is tested apart
  // and stops the cut.
  std::size_t end = text.size();
  while (end > 0 && std::strchr(": \t\r\n", text[end - 1]) && text[end - 1] != 0) --end;
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return std::string();
  if (end > 0) text.resize(end);
  static const char* const kSent[] = {"Authorization:", "Proxy-Authorization:", "Cookie:"};
  static const char* const kReceived[] = {"Set-Cookie:"};
  if (type == CURLINFO_HEADER_OUT) MaskHeaderValues(text, kSent, 3);
  if (type == CURLINFO_HEADER_IN) MaskHeaderValues(text, kReceived, 1);
  if (type == CURLINFO_TEXT) MaskInfoSecrets(text, kSent, 3);
  return text;
}

void TraceDebugData(int type, const char* data, std::size_t size) {
  switch (type) {
    case CURLINFO_SSL_DATA_IN: Trace("<= Recv SSL data: %lu bytes", nullptr, size); return;
    case CURLINFO_SSL_DATA_OUT: Trace("=> Send SSL data: %lu bytes", nullptr, size); return;
    case CURLINFO_TEXT:
    case CURLINFO_HEADER_IN:
    case CURLINFO_HEADER_OUT: break;
    // Body data ends here, so payloads stay out of the trace.
    default: return;
  }
  const std::string text = DebugText(type, data, size);
  if (text.empty()) return;
  const char* format = type == CURLINFO_TEXT        ? "== Info: %s"
                       : type == CURLINFO_HEADER_IN ? "<= Recv header: %s"
                                                    : "=> Send header: %s";
  Trace(format, text.c_str(), 0);
}

}  // namespace Curl
}  // namespace Http

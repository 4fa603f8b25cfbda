#pragma once
// The pieces of a transfer that need no connection: URL joining, response
// header folding and the trace of libcurl's debug data.
#include <cstddef>
#include <string>

#include "enterprise/common/http/transport.h"

typedef void CURL;

namespace Http {
namespace Curl {

// base and path joined with exactly one '/', then the escaped query in map
// order ("?k=v&k=v"). Escaping failures throw 0x2470008.
std::string MakeRequestUrl(CURL* handle, const std::string& base, const std::string& path, const HeaderMap& query);

// The value without one line end (CR LF or LF) and without leading spaces.
std::string TrimHeaderValue(const std::string& value);

// Folds one received header line into the map: lines without ':' are
// skipped, repeated names concatenate, a "Set-Cookie" value keeps its
// name=value piece only.
void FoldHeaderLine(HeaderMap& headers, const char* data, std::size_t size);

// The text a debug line shows: trailing ':', blanks and line ends cut (kept
// whole when it holds nothing else), secret header values and cookies as the
// fixed mask of eight '*'. Empty when nothing is to be shown. `type` is
// libcurl's info type.
std::string DebugText(int type, const char* data, std::size_t size);
// Writes that text to the trace.
void TraceDebugData(int type, const char* data, std::size_t size);

}  // namespace Curl
}  // namespace Http

#pragma once
// Percent-escaping of URL parts and proxy credentials.
#include <string>

typedef void CURL;

namespace Http {
namespace Curl {

// The whole text escaped by libcurl; a failure throws 0x2470008.
std::string Escape(CURL* handle, const std::string& text);

}  // namespace Curl
}  // namespace Http

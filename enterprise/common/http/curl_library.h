#pragma once
// libcurl loaded at its first use, not at start-up: its tree of about thirty
// libraries costs every run that makes no request (most installs) their
// mapping and relocation. curl_library.cpp defines the libcurl functions the
// tree calls, each passing on to the library opened here.
#include <string>

namespace Http {
namespace Curl {

// The library the transport opens.
inline constexpr const char* kLibraryName = "libcurl.so.4";

// Opens libcurl once; empty when it and every function the tree calls are
// there, else what is missing (the library's name and the loader's reason).
// Until it succeeds every libcurl call fails as when libcurl is out of memory.
const std::string& LibraryProblem();

// What opening `name` in place of libcurl would report: empty, or the
// problem. Leaves the library loaded; for tests and the first use.
std::string ProbeLibrary(const char* name);

}  // namespace Curl
}  // namespace Http

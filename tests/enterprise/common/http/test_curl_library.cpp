#include "enterprise/common/http/curl_library.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "core/common/error.h"
#include "enterprise/common/http/curl_handle.h"
#include "enterprise/common/http/http_errors.h"
#include "enterprise/common/strings/utf8.h"
#include "tests/core/common/temp_dir.h"

namespace {

using Http::Curl::ProbeLibrary;

TEST(CurlLibrary, ProbeNamesWhatIsMissing) {
  struct Case {
    const char* name;
    std::string problem;
  } cases[] = {
      {Http::Curl::kLibraryName, ""},
      {"libcurl-absent.so.4", "Cannot load libcurl-absent.so.4: libcurl-absent.so.4: cannot open shared object file"},
      // A library that loads but is not libcurl names every function it lacks.
      {"libz.so.1", "Cannot use libz.so.1: lacks curl_global_init, curl_easy_init, curl_easy_cleanup"},
  };
  for (const Case& c : cases) {
    const std::string problem = ProbeLibrary(c.name);
    if (c.problem.empty())
      EXPECT_EQ(problem, "") << c.name;
    else
      EXPECT_EQ(problem.substr(0, c.problem.size()), c.problem) << c.name;
  }
  EXPECT_NE(ProbeLibrary("libz.so.1").find(", curl_mime_data"), std::string::npos);
}

// libcurl is loaded at the first handle, not at start-up: a process that
// finds no usable libcurl starts, and its first handle fails naming it.
TEST(CurlLibraryDeathTest, FirstHandleWithoutLibcurlNamesIt) {
  TempDir dir("curl_library");
  std::ofstream(dir.path() + "/libcurl.so.4").close();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child is started afresh, so the loader reads the path.
  setenv("LD_LIBRARY_PATH", dir.path().c_str(), 1);
  EXPECT_EXIT(
      {
        int code = 0;
        try {
          Http::Curl::Handle handle;
        } catch (const Common::Error& error) {
          fprintf(stderr, "%x %s\n", error.GetCode(), ConvertToUtf8(error.GetText().c_str()).c_str());
          code = 3;
        }
        // The child ran this test from its start and made a folder of its
        // own, which exit() would leave behind: no destructor runs.
        std::error_code ignored;
        std::filesystem::remove_all(dir.path(), ignored);
        exit(code);
      },
      testing::ExitedWithCode(3), "^2470007 Cannot load libcurl.so.4: .*/libcurl.so.4: file too short\n$");
  unsetenv("LD_LIBRARY_PATH");
}

}  // namespace

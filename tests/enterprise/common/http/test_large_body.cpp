// A body larger than the process may hold fails the transfer cleanly.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/common/error.h"
#include "tests/enterprise/common/http/transport_fixture.h"

namespace {

using namespace HttpPeers;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DORNICK_NO_AS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DORNICK_NO_AS_LIMIT 1
#endif
#endif

#ifndef DORNICK_NO_AS_LIMIT
// Resident size of this process's address space in bytes.
std::size_t AddressSpaceSize() {
  std::size_t pages = 0;
  // The first number in statm is the total virtual size in pages, the quantity that RLIMIT_AS
  // limits. A failed read gives 0.
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm) {
    if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}
#endif

TEST(LargeBody, ABodyTheProcessCannotHoldIsWriteError23) {
#ifdef DORNICK_NO_AS_LIMIT
  GTEST_SKIP() << "the sanitizers reserve address space beyond any small limit";
#else
  ClearProxyEnvironment();
  TestServer server(R"({"/huge": {"body_size": 1073741824}})");
  auto transport = MakeTransport(server.Url(), TrustingOptions());
  // The limit is set in a child, so the test process and the server's peer keep their address
  // space.
  const pid_t child = fork();
  if (child == 0) {
    // Leaves 256 MiB above what is mapped already: enough to run the request, too little for the 1
    // GiB body.
    const rlim_t limit = AddressSpaceSize() + (256u << 20);
    rlimit rl{limit, limit};
    setrlimit(RLIMIT_AS, &rl);
    int code = 1;
    try {
      transport->Get(Request("/huge"));
      code = 2;
    } catch (const Common::Error& error) {
      // Exit code 0 means the expected error, 1 no result, 2 an unexpected success, 3 another
      // error and 4 a foreign exception.
      code = error.GetCode() == 0x2470001u && error.GetNumber("curlResult") == 23 ? 0 : 3;
    } catch (...) {
      code = 4;
    }
    // Ends the child without unwinding, so its copies of the server and the transport are not
    // destroyed.
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace

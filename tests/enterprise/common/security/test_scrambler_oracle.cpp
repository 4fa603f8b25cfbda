// Golden vectors of the store's formats from an independent oracle (Python's
// hashlib, pycryptodome's Blowfish, the openssl command), never from the code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "enterprise/common/security/client/init.h"
#include "enterprise/common/security/file_utils/sessional_crypt.h"
#include "tests/core/common/temp_dir.h"
#include "tests/enterprise/common/security/security_test_support.h"

namespace {

// The system's Python, which carries the Debian modules.
const char kPython[] = "/usr/bin/python3";

// What one run of the oracle script left behind: its exit status, or -1 if it did not exit
// normally, and its standard output and error in one text.
struct Oracle {
  int status;
  std::string out;
};

// Arguments go between single quotes for the shell, so none may contain one. The macros have to be
// string literals, as they join the literals beside them, and the script gets seed, key and IV as
// its last three arguments.
Oracle RunOracle(const std::vector<std::string>& args) {
  std::string command = std::string(kPython) + " " ORACLE_SCRIPT;
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " " SCRAMBLER_DEFAULT_SEED " '" SCRAMBLER_KEY "' '" SCRAMBLER_IV "' 2>&1";
  Oracle result{0, ""};
  FILE* pipe = popen(command.c_str(), "r");
  char chunk[256];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) result.out.append(chunk, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool OracleMissing(std::string& why) {
  if (access(kPython, X_OK) != 0) {
    why = "no /usr/bin/python3";
    return true;
  }
  const Oracle probe = RunOracle({"probe"});
  if (probe.status == 77) {
    why = "python3-pycryptodome is not installed: " + probe.out;
    return true;
  }
  // Any other status, a broken script included, counts as present, so the tests run and fail
  // instead of being skipped.
  return false;
}

class ScramblerOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (OracleMissing(why)) GTEST_SKIP() << why;
    if (geteuid() != 0) GTEST_SKIP() << "the store wants a directory owned by root";
  }
  TempDir dir{"scrambler_oracle"};
};

}  // namespace

TEST_F(ScramblerOracle, StoreWrittenByTheCodeMatchesTheOracle) {
  const std::string d = dir.path();
  // Nothing, less than a block, exactly one block and many blocks. The rounds share a directory,
  // so from the second on a new process encrypts over the files of the round before.
  for (std::size_t n : {0u, 5u, 16u, 1000u}) {
    std::string value;
    // The bytes run 3, 10, 17 and wrap at i = 37, where 262 becomes 6. As 7 is odd, 1,000 bytes
    // cover all 256 values, zero included.
    for (std::size_t i = 0; i < n; ++i) value += static_cast<char>(i * 7 + 3);
    WriteBytes(d + "/value", value);
    ASSERT_EQ(InChild([&] {
                static_cast<void>(Security::Initialize(Common::MakeErrorLocation("tests/oracle", "Oracle", 1)));
                FileUtils::SessionalEncryptor(U(d), U("MOK")).Encrypt(Buffer(value));
                return std::string();
              }),
              "");
    const Oracle check = RunOracle({"check", d + "/MOK.secmeta", d + "/MOK.secdata", d + "/value"});
    EXPECT_EQ(check.status, 0) << n << ": " << check.out;
    EXPECT_EQ(check.out, "ok\n") << n;
  }
}

TEST_F(ScramblerOracle, CodeReadsTheOraclesStore) {
  const std::string d = dir.path();
  const std::string value = "private key bytes \x01\x02\x03";
  WriteBytes(d + "/value", value);
  const Oracle made = RunOracle({"make", d, "MOK", d + "/value"});
  ASSERT_EQ(made.status, 0) << made.out;
  // The script's line must come out the same although the directory may differ from run to run.
  EXPECT_EQ(made.out, "4d73eea72361b0c41a9dfe2b31bc075e7326a446f43455c3e4d809d8a7cb4725\n");
  EXPECT_EQ(InChild([&] {
              static_cast<void>(Security::Initialize(Common::MakeErrorLocation("tests/oracle", "Oracle", 2)));
              const std::string read = Bytes(FileUtils::SessionalDecryptor(U(d), U("MOK")).Decrypt());
              return read == value ? "" : "decrypted other bytes";
            }),
            "");
}

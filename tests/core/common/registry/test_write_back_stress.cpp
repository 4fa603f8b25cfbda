// The write-back under pressure: killed half-way, and raced by several
// processes writing one key file at once.
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

#include "tests/core/common/registry/registry_fixture.h"

using namespace RegTest;

namespace {

// Puts the key file's replacement under stress with forked processes that write while others read,
// write or get killed. The first test kills a writer at random moments and demands that the file
// then holds one whole generation, no older than the last one seen. The second lets several
// processes update different values of the same key, each checking its own after every call, and
// the parent compares the final state.
constexpr int kValues = 20;

// Generation 12 gives "12" and 200 fill letters; the first letter marks where the number ends.
std::string Payload(int generation) { return std::to_string(generation) + std::string(200, 'p'); }

// Every value of the key, which must all come from one generation; -1 when not.
int Generation(const std::string& dir) {
  std::unique_ptr<Common::RegKey> brand = OpenBrand(dir);
  const std::string first = GetString(*brand, "Global", "v0");
  for (int k = 1; k < kValues; ++k) {
    if (GetString(*brand, "Global", "v" + std::to_string(k)) != first) return -1;
  }
  const std::size_t digits = first.find('p');
  // Equal values are not enough: rebuilding the payload from its number also catches a text that
  // was cut or altered in the same way everywhere.
  if (digits == std::string::npos || digits == 0 || first != Payload(std::stoi(first.substr(0, digits)))) return -1;
  return std::stoi(first.substr(0, digits));
}

void WriteGeneration(const std::string& dir, int generation) {
  std::unique_ptr<Common::RegKey> brand = OpenBrand(dir), key;
  if (brand->CreateSubkey(U("Global"), key, false)) _exit(3);
  for (int k = 0; k < kValues; ++k) {
    std::unique_ptr<Common::RegValue> value;
    if (key->CreateValue(U("v" + std::to_string(k)), value, false) ||
        value->SetValue(RegValueVariant(U(Payload(generation))), false)) {
      _exit(4);
    }
  }
}

TEST(WriteBackStress, KilledWriteBacksLeaveOldOrNewVersion) {
  Scratch dir;
  WriteGeneration(dir.Path(), 0);
  int seen = Generation(dir.Path());
  ASSERT_EQ(seen, 0);
  std::mt19937 random(1234);
  for (int trial = 0; trial < 200; ++trial) {
    // The child starts above the last generation seen, so a file that went back shows as a smaller
    // number.
    const int base = seen + 1;
    const pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0;; ++i) WriteGeneration(dir.Path(), base + i);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    kill(pid, SIGKILL);
    // The child must be gone before the file is read, or it could still be writing.
    waitpid(pid, nullptr, 0);
    const int now = Generation(dir.Path());
    // Equal is fine, since the kill may come before the first write is complete. A mixed file
    // gives -1, which is below any seen value.
    ASSERT_GE(now, seen) << "trial " << trial << ": torn or reverted key file";
    seen = now;
  }
}

TEST(WriteBackStress, ConcurrentWritersLoseNothing) {
  Scratch dir;
  SetStrings(dir.Path(), "Global", {{"seed", "1"}});
  constexpr int kProcesses = 8, kCalls = 1000, kOwned = 3;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<int> last(kOwned, -1);
      for (int n = 0; n < kCalls; ++n) {
        const int k = n % kOwned;
        const std::string name = "p" + std::to_string(p) + "_" + std::to_string(k);
        {
          std::unique_ptr<Common::RegKey> brand = OpenBrand(dir.Path()), key;
          std::unique_ptr<Common::RegValue> value;
          if (brand->CreateSubkey(U("Global"), key, false) || key->CreateValue(U(name), value, false) ||
              value->SetValue(RegValueVariant(U(std::to_string(n))), false)) {
            _exit(2);
          }
        }
        last[k] = n;
        std::unique_ptr<Common::RegKey> brand = OpenBrand(dir.Path());
        for (int j = 0; j < kOwned; ++j) {
          // During the first two calls some of the names have not been written yet.
          if (last[j] < 0) continue;
          const std::string mine = "p" + std::to_string(p) + "_" + std::to_string(j);
          if (GetString(*brand, "Global", mine) != std::to_string(last[j])) {
            fprintf(stderr, "process %d call %d: %s lost\n", p, n, mine.c_str());
            _exit(1);
          }
        }
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  std::unique_ptr<Common::RegKey> brand = OpenBrand(dir.Path());
  for (int p = 0; p < kProcesses; ++p) {
    for (int k = 0; k < kOwned; ++k) {
      // The last call that wrote p_k: the largest n < kCalls with n % kOwned == k.
      const int lastN = (kCalls - 1) - ((kCalls - 1 - k) % kOwned);
      // With 1000 calls and 3 names, the last numbers are 999 for k = 0, 997 for k = 1 and 998 for
      // k = 2.
      EXPECT_EQ(GetString(*brand, "Global", "p" + std::to_string(p) + "_" + std::to_string(k)), std::to_string(lastN));
    }
  }
  EXPECT_EQ(GetString(*brand, "Global", "seed"), "1");
  EXPECT_FALSE(std::filesystem::exists(dir / "Global.config.tmp"));
}

}  // namespace

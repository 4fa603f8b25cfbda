// Unloading the snapshot modules: the module table, rmmod attempts, the
// holders of the control device and their signals, and "vorbek26" in use.
#include "products/pondrel/install/msi/linux_install/trelmod_unload.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "core/linex/create_process.h"
#include "core/linex/linux_misc.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "tests/products/pondrel/install/msi/linux_install/fake_system_probe.h"
#include "tests/products/pondrel/install/msi/linux_install/recording_command_runner.h"

namespace {

// The path comes from a lookup on the machine running the test, so the expected text holds
// wherever lsof is installed.
std::string LsofLine() { return ShellQuote(FindExecutable("lsof")) + " -Fp /dev/trelctl"; }

// A real child that sleeps until signalled; optionally it ignores SIGTERM.
class Sleeper {
 public:
  // Returns only after the child has written its byte, which it does after setting up the signal.
  // Without that wait a SIGTERM could arrive before it is ignored and end a child meant to survive
  // it.
  explicit Sleeper(bool ignoreTerm) {
    int ready[2];
    if (pipe(ready) != 0) abort();
    pid_ = fork();
    if (pid_ == 0) {
      if (ignoreTerm) signal(SIGTERM, SIG_IGN);
      if (write(ready[1], "x", 1) != 1) _exit(3);
      // The loop keeps the child alive should pause ever return.
      for (;;) pause();
    }
    char byte;
    if (read(ready[0], &byte, 1) != 1) abort();
    close(ready[0]);
    close(ready[1]);
  }
  // SIGKILL also ends a child that ignores SIGTERM, and the wait keeps it from staying a zombie. A
  // child already reaped is skipped, because its number may belong to another process by then.
  ~Sleeper() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t Pid() const { return pid_; }
  // The signal that ended the child, once it has ended.
  int EndingSignal() {
    // Blocks until the child ends, so call it only after a signal that ends it. The result is -1
    // for a child that exited by itself or was already reaped, for example by Running.
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    reaped_ = true;
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }
  // Whether the child still runs: an ignored signal is dropped as it is sent.
  bool Running() {
    int status = 0;
    // With WNOHANG the call returns 0 while the child runs. Once it has ended, this call reaps it,
    // and reaped_ tells the destructor to leave the number alone.
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    reaped_ = true;
    return false;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Counts the recorded commands that begin with the prefix; each comparison adds 0 or 1.
int Count(const RecordingCommandRunner& runner, const std::string& prefix) {
  int n = 0;
  for (const std::string& text : runner.Texts()) n += text.compare(0, prefix.size(), prefix) == 0;
  return n;
}

TEST(ModuleTable, UseCountOfTheFirstLineWhoseNameBeginsWithTheWantedOne) {
  struct Case {
    const char* table;  // null: the table cannot be read
    const char* wanted;
    bool found;
    unsigned useCount;
  };
  const std::string longName(5000, 'a');
  const std::string longLine = longName + " 1 2 - Live\ntrelmod 10 3 - Live\n";
  // The first matching line wins, so "trelmod" takes the 7 of trelmod26 and not the 1 of the later
  // exact name. Lines with a bad size, no count or a count too big for 32 bits are passed over,
  // down to the line with 4. The 5000-character line is skipped whole, so even "aaaa" does not
  // match it.
  const Case cases[] = {
      {"ext4 100 1 - Live 0x0\ntrelmod26 4096 0 - Live 0x0\n", "trelmod", true, 0},
      {"trelmod26 4096 7 vorbek26, Live\ntrelmod 5 1 -\n", "trelmod", true, 7},
      {"trelmod 4096 2 - Live\n", "trelmod26", false, 0},
      {"vorbek26 12 2", "vorbek26", true, 2},
      {"trelmod x 1 -\ntrelmod 1\ntrelmod 1 99999999999 -\ntrelmod 3 4 -\n", "trelmod", true, 4},
      {"", "trelmod", false, 0},
      {nullptr, "trelmod", false, 0},
      {longLine.c_str(), "trelmod", true, 3},
      {longLine.c_str(), "aaaa", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.wanted) + " in " + (c.table != nullptr ? std::string(c.table).substr(0, 80) : "none"));
    FakeSystemProbe probe;
    if (c.table != nullptr) probe.files["/proc/modules"] = c.table;
    // The odd start value shows that a found count was really written, also where that count is 0.
    unsigned useCount = 12345;
    EXPECT_EQ(read_module_use_count(c.wanted, useCount), c.found);
    if (c.found) {
      EXPECT_EQ(useCount, c.useCount);
    }
  }
}

TEST(UnloadModule, UnusedModuleIsRemovedWithoutAskingLsof) {
  FakeSystemProbe probe;
  probe.files["/proc/modules"] = "trelmod26 4096 0 - Live\n";
  RecordingCommandRunner runner;
  EXPECT_TRUE(unload_module("trelmod26", 15));
  EXPECT_EQ(runner.Texts(), std::vector<std::string>{"/sbin/rmmod 'trelmod26'"});
  EXPECT_EQ(runner.commands[0].kind, "wait");
}

TEST(UnloadModule, NotLoadedIsDoneAtOnce) {
  // With no module table to read, the module counts as not loaded, and the call succeeds without
  // running a command.
  FakeSystemProbe probe;
  RecordingCommandRunner runner;
  EXPECT_TRUE(unload_module("trelmod", 9));
  EXPECT_TRUE(runner.commands.empty());
}

TEST(UnloadModule, PrefixMatchTriesRmmodOfTheShortNameFiveTimes) {
  // The table lookup takes trelmod26 for "trelmod", but rmmod gets the short name and fails. The
  // staged table does not change between attempts, so all kUnloadAttempts are used up.
  FakeSystemProbe probe;
  probe.files["/proc/modules"] = "trelmod26 4096 0 - Live\n";
  RecordingCommandRunner runner;
  runner.Answer("/sbin/rmmod 'trelmod'", "", 1);
  EXPECT_FALSE(unload_module("trelmod", 15));
  EXPECT_EQ(Count(runner, "/sbin/rmmod 'trelmod'"), kUnloadAttempts);
}

TEST(UnloadModule, HolderGetsTermThenKillWhenItIgnoresTerm) {
  // A use count of 1 is what leads to lsof. A call that signals a holder returns false and does
  // not try rmmod, so the caller has to call again.
  FakeSystemProbe probe;
  probe.files["/proc/modules"] = "trelmod26 4096 1 - Live\n";
  {
    Sleeper sleeper(false);
    RecordingCommandRunner runner;
    runner.Answer(LsofLine(), "p" + std::to_string(sleeper.Pid()) + "\nf3\n");
    EXPECT_FALSE(unload_module("trelmod26", 15));
    EXPECT_EQ(sleeper.EndingSignal(), SIGTERM);
    EXPECT_EQ(Count(runner, "/sbin/rmmod"), 0);
  }
  {
    Sleeper stubborn(true);
    RecordingCommandRunner runner;
    runner.Answer(LsofLine(), "p" + std::to_string(stubborn.Pid()) + "\n");
    // The second argument is the signal to send: 15 leaves this child running, and the next call
    // with 9 ends it.
    EXPECT_FALSE(unload_module("trelmod26", 15));
    EXPECT_TRUE(stubborn.Running());
    EXPECT_FALSE(unload_module("trelmod26", 9));
    EXPECT_EQ(stubborn.EndingSignal(), SIGKILL);
    EXPECT_EQ(Count(runner, "/sbin/rmmod"), 0);
  }
}

TEST(UnloadModule, ListingWithoutASignallableHolderGoesOnToRmmod) {
  FakeSystemProbe probe;
  probe.files["/proc/modules"] = "trelmod26 4096 1 - Live\n";
  const std::string own = std::to_string(getpid());
  // None of these may be signalled: 0 would mean the test's own process group, a negative number
  // another group, 1 is init, and 2147483648 is one more than a 32-bit pid can hold. Each listing
  // leads to one lsof call and then to rmmod.
  for (const std::string& listing : {std::string("p0\n"), std::string("p1\n"), "p" + own + "\n", std::string(""),
                                     std::string("p2147483648\n"), std::string("p-5\n"), std::string("px\n")}) {
    SCOPED_TRACE(listing);
    RecordingCommandRunner runner;
    runner.Answer(LsofLine(), listing);
    EXPECT_TRUE(unload_module("trelmod26", 15));
    EXPECT_EQ(runner.Texts(), (std::vector<std::string>{LsofLine(), "/sbin/rmmod 'trelmod26'"}));
  }
}

TEST(UnloadNumberedBlockModule, RemovedWhenUnusedStopsTheRunWhenMounted) {
  FakeSystemProbe probe;
  {
    RecordingCommandRunner runner;
    EXPECT_TRUE(unload_numbered_block_module());
    EXPECT_TRUE(runner.commands.empty());
  }
  probe.files["/proc/modules"] = "vorbek26 20480 0 - Live\n";
  {
    RecordingCommandRunner runner;
    EXPECT_TRUE(unload_numbered_block_module());
    // The failing answer is added only after the first call, so the same command succeeds once and
    // then fails, and both calls are in the recorded list.
    runner.Answer("/sbin/rmmod vorbek26 2>&1", "ERROR: busy\n", 1);
    EXPECT_FALSE(unload_numbered_block_module());
    EXPECT_EQ(runner.Texts(), (std::vector<std::string>{"/sbin/rmmod vorbek26 2>&1", "/sbin/rmmod vorbek26 2>&1"}));
  }
  // A use count of 2 ends in a FatalError before any command is run, so the recorder stays empty.
  // ADD_FAILURE catches a call that returns instead of throwing.
  probe.files["/proc/modules"] = "vorbek26 20480 2 - Live\n";
  RecordingCommandRunner runner;
  try {
    unload_numbered_block_module();
    ADD_FAILURE() << "no FatalError";
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.descr,
                 "Mount points of kernel module 'vorbek26' are detected. Unmount them manually, and then repeat the "
                 "installation.");
  }
  EXPECT_TRUE(runner.commands.empty());
}

}  // namespace

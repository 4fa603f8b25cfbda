// Interrupt once the tool has been waited for must signal nobody, even a
// process that now holds the tool's old PID. The test re-creates that PID
// with clone3's set_tid in a PID namespace of its own, where it is PID 1.
#include <fcntl.h>
#include <linux/sched.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/common/text_conversion.h"
#include "enterprise/tools/upgrade/client/source/api_internal.h"
#include "tests/e2e/e2e_support.h"
#include "tests/enterprise/tools/upgrade/client/recording_ipc_control.h"

namespace {

enum Result {
  kPassed = 0,
  kStartFailed = 10,
  kNoPid = 11,
  kCloneFailed = 12,
  kOtherPid = 13,
  kSignalled = 14,
  kOtherEnd = 15,
};

// A tool that reports its own PID as the action name and ends.
const char kTool[] = "#!/bin/sh\nprintf '{\"CtrlType\":5,\"Action\":\"%s\",\"Workflow\":\"w\"}' $$\n";

// As PID 1 of the namespace: run the tool, wait, give its PID to a new
// process, then interrupt.
int RunInNamespace(const std::string& tool) {
  auto receiver = std::make_shared<UpgradeTesting::Recording>();
  std::shared_ptr<EnterpriseUpgrade::UprageToolControl> control;
  try {
    control = EnterpriseUpgrade::StartUpgradeTool(ToUtf16(tool.c_str()), {}, receiver);
  } catch (...) {
    return kStartFailed;
  }
  static_cast<void>(control->Wait());
  if (receiver->calls.size() != 1 || receiver->calls[0].rfind("scheduled ", 0) != 0) return kNoPid;
  const pid_t old = static_cast<pid_t>(std::atoi(receiver->calls[0].c_str() + 10));
  if (old <= 1) return kNoPid;

  // The holder lives until Interrupt has returned: a signal sent meanwhile
  // is pending when it reads the byte, and ends it.
  int interrupted[2];
  if (pipe2(interrupted, O_CLOEXEC) != 0) return kCloneFailed;
  pid_t wanted[1] = {old};
  clone_args args{};
  args.exit_signal = SIGCHLD;
  args.set_tid = reinterpret_cast<std::uintptr_t>(wanted);
  args.set_tid_size = 1;
  const long holder = syscall(SYS_clone3, &args, sizeof args);
  if (holder == 0) {
    // Only system calls here: the parent has threads.
    close(interrupted[1]);
    char byte;
    while (read(interrupted[0], &byte, 1) < 0 && errno == EINTR) {
    }
    _exit(7);
  }
  if (holder < 0) return kCloneFailed;
  if (holder != old) return kOtherPid;

  control->Interrupt();
  const char byte = 0;
  if (write(interrupted[1], &byte, 1) != 1) kill(static_cast<pid_t>(holder), SIGKILL);
  int status = 0;
  while (waitpid(static_cast<pid_t>(holder), &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return kSignalled;
  return WIFEXITED(status) && WEXITSTATUS(status) == 7 ? kPassed : kOtherEnd;
}

TEST(InterruptAfterWait, SignalsNoProcessThatReusedThePid) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a PID namespace";
  E2e::ScratchDir scratch("upgrade-pid-reuse");
  const std::string tool = scratch / "tool";
  E2e::WriteFile(tool, kTool);
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);

  const pid_t outer = fork();
  ASSERT_GE(outer, 0);
  if (outer == 0) {
    if (unshare(CLONE_NEWPID) != 0) _exit(90);
    const pid_t inner = fork();
    if (inner < 0) _exit(91);
    if (inner == 0) _exit(RunInNamespace(tool));
    int status = 0;
    while (waitpid(inner, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 92);
  }
  int status = 0;
  ASSERT_EQ(waitpid(outer, &status, 0), outer);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kPassed)
      << "10 tool not started, 11 no PID reported, 12 clone3 failed, 13 clone3 gave another PID, "
         "14 the new holder of the PID was signalled, 15 it ended otherwise, 90-92 namespace set-up";
}

}  // namespace

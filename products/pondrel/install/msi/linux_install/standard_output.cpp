/*
 * Turns a failed write to standard output into an error message and, at process exit, into exit
 * status 1. A guard object arms the exit hook while it lives and disarms it when destroyed. The
 * hook runs the same flush and check that callers can run directly.
 */
#include "products/pondrel/install/msi/linux_install/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common/number_text.h"
#include "core/common/resource/message_table.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/run_end.h"

namespace {

bool exitChecked = false;
// A forked child inherits the hook and both variables; its different process id makes the hook do
// nothing there.
pid_t exitCheckOwner = 0;

void CheckStandardOutputAtExit() {
  if (!exitChecked || getpid() != exitCheckOwner) return;
  exitChecked = false;
  // No exception may leave an exit hook: it would end the run in terminate().
  bool written = false;
  try {
    written = StandardOutputWritten();
    LogFinishedLine(!written);
  } catch (...) {
  }
  // exit() may not be called again from its own hook.
  if (!written) _exit(1);
}

}  // namespace

bool StandardOutputWritten() {
  errno = 0;
  const bool flushed = fflush(stdout) == 0;
  const int failure = errno;
  if (flushed && ferror(stdout) == 0) return true;
  // After an earlier failed write the flush itself can succeed and leave errno at 0; only the
  // stream's error mark tells of it.
  const std::string reason = failure != 0 ? strerror(failure) : "write error";
  const std::string text =
      SubstituteArgs(ConsoleText(GetMessageText(MSG_RUN_OUTPUT_WRITE_FAILED), 0), std::vector<std::string>{reason});
  fprintf(stderr, "%s\n", text.c_str());
  LogError("%s", text.c_str());
  return false;
}

StandardOutputCheckedAtExit::StandardOutputCheckedAtExit() {
  // atexit cannot be undone, so the hook is registered once and later objects only set the flag.
  if (exitCheckOwner == 0) {
    exitCheckOwner = getpid();
    atexit(CheckStandardOutputAtExit);
  }
  exitChecked = true;
}

StandardOutputCheckedAtExit::~StandardOutputCheckedAtExit() { exitChecked = false; }

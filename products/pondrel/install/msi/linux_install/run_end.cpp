/*
 * Writes the closing log line of a run from an ordinary call, from an exit hook or from a signal
 * handler. All three go through the flag finishedLogged, and the first to set it writes the line.
 * The handler must not allocate or format, so PrepareStopNotice builds its texts in advance and
 * publishes them through an atomic pointer. AnnounceStopBySignal then only picks a ready text and
 * converts numbers in stack buffers.
 */
#include "products/pondrel/install/msi/linux_install/run_end.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/common/number_text.h"
#include "core/common/resource/message_table.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/dornick.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/install_status.h"
#include "products/pondrel/install/msi/linux_install/newt.h"

namespace {

// Claimed by the first closing line, in whatever context.
std::atomic<bool> finishedLogged{false};
// An atomic built on a lock could deadlock when the handler interrupts the thread that holds the
// lock.
static_assert(std::atomic<bool>::is_always_lock_free);

// Zero until the hook is registered, then the registering process. A forked child inherits both
// hook and value, and the differing getpid() keeps it from logging the end of its parent's run.
pid_t exitHookOwner = 0;

// No exception may leave an exit hook: it would end the run in terminate().
void LogFinishedLineIfMissingAtExit() {
  if (getpid() != exitHookOwner) return;
  try {
    LogFinishedLine(true);
  } catch (...) {
  }
}

struct StopSignal {
  int number;
  const char* name;
};
// The position in this table is also the index into NoticeSet::texts, so the order and
// kStopSignalCount must match there.
constexpr StopSignal kStopSignals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
constexpr int kStopSignalCount = 3;

// One set of notices per stage, each written once and then published: the
// handler reads only a published set.
struct NoticeSet {
  std::string texts[kStopSignalCount];
};
NoticeSet beforeInstall;
NoticeSet withUninstaller;
std::atomic<const NoticeSet*> publishedNotices{nullptr};
static_assert(std::atomic<const NoticeSet*>::is_always_lock_free);

// write may take only part of the text, so the rest is tried again. An error ends the loop
// silently, as a handler has nobody to report to.
void WriteAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t put = write(fd, text, length);
    if (put <= 0) return;
    text += put;
    length -= static_cast<size_t>(put);
  }
}

// "0x" digits of the word, as "%X" writes them.
void PutHex(char* out, unsigned value) {
  // Eight digits of a 32-bit word and the terminator. Digits arrive lowest first and are copied
  // out reversed: 0x1A is stored as "A1". The do loop makes zero come out as "0".
  char digits[9];
  int count = 0;
  do {
    digits[count++] = "0123456789ABCDEF"[value % 16];
    value /= 16;
  } while (value != 0);
  while (count > 0) *out++ = digits[--count];
  *out = 0;
}

// For values from zero up: a negative remainder would not give a digit.
void PutDecimal(char* out, int value) {
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *out++ = digits[--count];
  *out = 0;
}

}  // namespace

void LogFinishedLine(bool failed) {
  // Tests and claims in one step, before writing, so a signal that arrives during LogInfo adds no
  // second line.
  if (finishedLogged.exchange(true)) return;
  const int word = failed ? FailedRunStatus(InstallStatus) : InstallStatus;
  LogInfo("Finished %i.%i.%i st=0x%X\n", kOwnVersionMajor, kOwnVersionMinor, kOwnVersionBuild,
          static_cast<unsigned>(word));
}

void LogFinishedLineAtExit() {
  if (exitHookOwner != 0) return;
  exitHookOwner = getpid();
  atexit(LogFinishedLineIfMissingAtExit);
}

void PrepareStopNotice(const std::string& uninstaller) {
  NoticeSet& set = uninstaller.empty() ? beforeInstall : withUninstaller;
  // Written once: the handler may be reading a published set.
  if (!set.texts[0].empty()) return;
  const char* format =
      ConsoleText(GetMessageText(uninstaller.empty() ? MSG_RUN_STOPPED_BEFORE_INSTALL : MSG_RUN_STOPPED_BY_SIGNAL), 0);
  for (int i = 0; i < kStopSignalCount; ++i)
    set.texts[i] =
        SubstituteArgs(std::string(format), std::vector<std::string>{kStopSignals[i].name, uninstaller}) + "\n";
  // Published only after all three texts are complete, so the handler sees either the former set
  // or this one whole.
  publishedNotices.store(&set);
}

void AnnounceStopBySignal(int signal) {
  const char* name = "a signal";
  // Stays -1 for a signal outside the table: nothing goes to the console, and the log says "a
  // signal".
  int index = -1;
  for (int i = 0; i < kStopSignalCount; ++i)
    if (kStopSignals[i].number == signal) {
      name = kStopSignals[i].name;
      index = i;
    }
  const NoticeSet* notices = publishedNotices.load();
  if (notices != nullptr && index >= 0) {
    // A status line left open on the console ends first.
    if (ConsoleStatusLineOpen()) WriteAll(STDOUT_FILENO, "\n", 1);
    const std::string& text = notices->texts[index];
    WriteAll(STDERR_FILENO, text.data(), text.size());
  }
  const char* stopped[] = {"Stopped by signal ", name, "."};
  WriteLogLineBySignal(stopped, 3);
  if (finishedLogged.exchange(true)) return;
  char major[12], minor[12], build[12], word[12];
  PutDecimal(major, kOwnVersionMajor);
  PutDecimal(minor, kOwnVersionMinor);
  PutDecimal(build, kOwnVersionBuild);
  PutHex(word, static_cast<unsigned>(FailedRunStatus(InstallStatus)));
  // Must match the format in LogFinishedLine: version 1.2.3 with word 0x1A gives "Finished 1.2.3
  // st=0x1A".
  const char* finished[] = {"Finished ", major, ".", minor, ".", build, " st=0x", word, "\n"};
  WriteLogLineBySignal(finished, 9);
}

/*
 * Unloads kernel modules, going by the use counts in /proc/modules. unload_module removes an idle
 * module with rmmod; for a busy one it signals one process that holds the control device and
 * returns false, leaving the next try and the next signal to its caller.
 * unload_numbered_block_module signals nobody and throws when its module is in use. Both get the
 * count from read_module_use_count and take a module that isn't found as already unloaded.
 */
#include "products/pondrel/install/msi/linux_install/trelmod_unload.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/linex/create_process.h"
#include "core/linex/linux_misc.h"
#include "products/pondrel/install/msi/linux_install/command_runner.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/kernel_module_commands.h"
#include "products/pondrel/install/msi/linux_install/system_probe.h"

namespace {

constexpr size_t kModuleLineLimit = 1023;

// One unsigned decimal field starting at `at` (after blanks); false when
// there is none or it does not fit 32 bits.
bool ReadUnsigned(std::string_view line, size_t& at, unsigned& value) {
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  size_t start = at;
  unsigned long long number = 0;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
    number = number * 10 + static_cast<unsigned>(line[at] - '0');
    // Checked after each digit, so number is at most 4294967295 before the next multiplication and
    // can't overflow 64 bits; "4294967296" is rejected.
    if (number > UINT_MAX) return false;
    ++at;
  }
  if (at == start) return false;
  value = static_cast<unsigned>(number);
  return true;
}

// "name size usecount ..." of one table line; the name is the first field,
// never longer than the line itself.
bool ParseModuleLine(std::string_view line, std::string_view& name, unsigned& useCount) {
  if (line.size() > kModuleLineLimit) line = line.substr(0, kModuleLineLimit);
  size_t end = line.find_first_of(" \t");
  // A line that starts with a blank or has no blank at all has no usable name field.
  if (end == 0 || end == std::string_view::npos) return false;
  name = line.substr(0, end);
  unsigned size = 0;
  size_t at = end;
  // size is read only to move `at` on to the third field: "trelmod 16384 2" gives the name
  // "trelmod" and a use count of 2.
  return ReadUnsigned(line, at, size) && ReadUnsigned(line, at, useCount);
}

// The first holder of the control device listed by "lsof -Fp" that may be
// signalled: a real process other than init and this installer.
bool FirstHolder(FILE* listing, pid_t& pid) {
  char line[256];
  while (fgets(line, sizeof line, listing) != nullptr) {
    // With -Fp lsof puts each process on its own line, such as "p1234"; lines of other kinds are
    // skipped.
    if (line[0] != 'p') continue;
    char* end = nullptr;
    errno = 0;
    long long value = strtoll(line + 1, &end, 10);
    if (errno != 0 || end == line + 1 || (*end != '\n' && *end != '\0')) continue;
    // kill with 0 or a negative number would reach whole process groups, so those values are
    // refused along with init and this process.
    if (value <= 1 || value > INT_MAX || value == getpid()) continue;
    pid = static_cast<pid_t>(value);
    return true;
  }
  return false;
}

}  // namespace

bool read_module_use_count(const char* name, unsigned& useCount) {
  std::string table;
  if (!Probe().ReadSystemFile("/proc/modules", table)) return false;
  std::string_view wanted(name);
  std::string_view rest(table);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a newline leaves rest empty, which ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::string_view loaded;
    unsigned count = 0;
    if (!ParseModuleLine(line, loaded, count)) continue;
    // Compares only as many characters as the wanted name has, so a longer name with the same
    // start matches too; the first matching line wins.
    if (loaded.substr(0, wanted.size()) == wanted) {
      useCount = count;
      return true;
    }
  }
  return false;
}

bool unload_module(const char* name, int signalNumber) {
  for (int attempt = 0; attempt < kUnloadAttempts; ++attempt) {
    unsigned useCount = 0;
    // The table is read again on each pass, so a module that went away in the meantime ends the
    // loop with success.
    if (!read_module_use_count(name, useCount)) return true;
    if (useCount > 0) {
      std::string lsof = FindExecutable("lsof");
      if (lsof.empty()) return false;
      FILE* listing = open_command_pipe(ShellQuote(lsof) + " -Fp " + kTrelmodControlDevice);
      if (listing == nullptr) return false;
      pid_t holder = 0;
      // When the count is above 0 but no process qualifies, rmmod is still tried below.
      bool found = FirstHolder(listing, holder);
      if (found) {
        // A holder that has ended meanwhile makes no difference: the caller
        // tries again with its next signal.
        if (kill(holder, signalNumber) != 0)
          LogInfo("Cannot send signal %d to %d: %s", signalNumber, static_cast<int>(holder), strerror(errno));
        Commands().PClose(listing);
        return false;
      }
      Commands().PClose(listing);
    }
    std::string rmmod = std::string("/sbin/rmmod ") + ShellQuote(name);
    if (run_logged_and_wait(rmmod, true) == 0) return true;
  }
  return false;
}

bool unload_numbered_block_module() {
  unsigned useCount = 0;
  if (!read_module_use_count("vorbek26", useCount)) return true;
  LogInfo("vorbek26 module usecount = %u", useCount);
  // Not solved by signals: the exception ends the step with the message that the module is still
  // mounted.
  if (useCount > 0) {
    FatalError error;
    error.FormatMessage(MSG_TRELMOD_VORBEK_MOUNTED);
    throw error;
  }
  return run_and_log_command("/sbin/rmmod vorbek26 2>&1", "vorbek26 module unload.") == 0;
}

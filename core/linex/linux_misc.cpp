/*
 * Wraps operating-system services that the rest of the program shares: closing descriptors and
 * streams, looking up users and executables, naming file systems and reading a child's output
 * through a stream. SafeClose and SafeFclose call the real function and pass an EBADF result to
 * ReportBadClose, which acts by a policy read once from the environment. The user and executable
 * caches each have their own mutex, held during the lookup itself. A stream from POpen is kept in
 * a table with its child's pid and has to end in PClose, which closes it and then reaps the child.
 */
#include "core/linex/linux_misc.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "core/common/assert.h"
#include "core/linex/create_process.h"
#include "core/linex/linux_misc_testing.h"

namespace {

// --- close policy

enum ClosePolicy { kCloseNothing = 0, kCloseAbort = 1, kCloseBreak = 2 };

// Unset means abort. "break" is tested first and wins if both words occur; a value with neither
// word turns reporting off.
int ReadClosePolicy() {
  const char* value = std::getenv("ZORVANI_SAFE_CLOSE");
  if (!value) return kCloseAbort;
  if (std::strstr(value, "break")) return kCloseBreak;
  if (std::strstr(value, "abort")) return kCloseAbort;
  return kCloseNothing;
}

int Policy() {
  static const int policy = ReadClosePolicy();
  return policy;
}

// Forces the read during static initialization, so a later change of the environment cannot alter
// the policy.
[[maybe_unused]] const int g_policyAtStartup = Policy();

constinit std::atomic<bool> g_closingAll{false};

using CloseFn = int (*)(int);
using FcloseFn = int (*)(std::FILE*);
[[maybe_unused]] constinit std::atomic<CloseFn> g_close{nullptr};
[[maybe_unused]] constinit std::atomic<FcloseFn> g_fclose{nullptr};

[[maybe_unused]] void* Resolve(const char* symbol) {
  void* lib = dlopen("libc.so.6", RTLD_NOW);
  if (!lib) return nullptr;
  void* fn = dlsym(lib, symbol);
  // On success the library handle stays open on purpose, since the returned pointer leads into it.
  if (!fn) dlclose(lib);
  return fn;
}

// Resolved once; every writer stores the same value.
template <typename Fn>
Fn Resolved(std::atomic<Fn>& slot, const char* symbol) {
  Fn fn = slot.load(std::memory_order_acquire);
  if (!fn) {
    fn = reinterpret_cast<Fn>(Resolve(symbol));
    // A failed lookup is not stored, so the next call tries again.
    if (fn) slot.store(fn, std::memory_order_release);
  }
  return fn;
}

// A sanitizer sees descriptors and streams through its interceptors of
// close and fclose; libc's own, found with dlsym, would hide every close
// from it (ThreadSanitizer then reports reuses of a descriptor as races).
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define DORNICK_INTERCEPTED_CLOSE 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define DORNICK_INTERCEPTED_CLOSE 1
#endif

#ifdef DORNICK_INTERCEPTED_CLOSE
CloseFn ResolvedClose() { return &::close; }
FcloseFn ResolvedFclose() { return &std::fclose; }
#else
CloseFn ResolvedClose() { return Resolved(g_close, "close"); }
FcloseFn ResolvedFclose() { return Resolved(g_fclose, "fclose"); }
#endif

void DebugTrap() { std::raise(SIGTRAP); }

// Without a close function there is nothing to carry on with, so this aborts under every policy;
// "break" merely raises SIGTRAP first.
[[noreturn]] void Unresolved() {
  if (Policy() == kCloseBreak) DebugTrap();
  std::abort();
}

// A descriptor or stream that was not open: report under the policy.
int ReportBadClose(int r) {
  if (g_closingAll.load(std::memory_order_relaxed)) return r;
  switch (Policy()) {
    case kCloseBreak: DebugTrap(); return r;
    case kCloseAbort: std::abort();
    default: return r;
  }
}

// --- user cache

std::time_t SystemNow() { return std::time(nullptr); }

bool SystemLookup(std::uint32_t uid, UserAccountInfo& out) {
  out = UserAccountInfo();
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // The hint may be -1 or unreasonably large; then 16384 is the start size.
  std::size_t size = (hint >= 1 && hint <= 1048576) ? static_cast<std::size_t>(hint) : 16384;
  std::vector<char> buffer;
  for (;;) {
    buffer.resize(size);
    passwd pwd{};
    passwd* result = nullptr;
    int rc = getpwuid_r(static_cast<uid_t>(uid), &pwd, buffer.data(), buffer.size(), &result);
    // The buffer was too small: double it and retry. From 16384 the last size tried is 2097152,
    // after which the lookup fails.
    if (rc == ERANGE && size <= 1048576) {
      size *= 2;
      continue;
    }
    // A result code of 0 with a null result means that no such user exists.
    if (rc != 0 || !result) return false;
    out.uid = pwd.pw_uid;
    out.gid = pwd.pw_gid;
    // The fields point into `buffer`, which goes away on return, so the strings are copied out.
    out.name = pwd.pw_name ? pwd.pw_name : "";
    out.gecos = pwd.pw_gecos ? pwd.pw_gecos : "";
    out.home = pwd.pw_dir ? pwd.pw_dir : "";
    out.shell = pwd.pw_shell ? pwd.pw_shell : "";
    return true;
  }
}

constinit std::atomic<UserLookupFn> g_lookup{nullptr};
constinit std::atomic<ClockFn> g_clock{nullptr};

bool Lookup(std::uint32_t uid, UserAccountInfo& out) {
  if (UserLookupFn fn = g_lookup.load()) return fn(uid, out);
  return SystemLookup(uid, out);
}

std::time_t Now() {
  if (ClockFn fn = g_clock.load()) return fn();
  return SystemNow();
}

constinit std::atomic<bool> g_userCacheDestroyed{false};

struct UserCache {
  std::mutex mutex;
  std::map<std::uint32_t, std::pair<UserAccountInfo, std::time_t>> entries;
  // Lets GetUserInfo notice, during static destruction, that the cache is gone and look users up
  // directly.
  ~UserCache() { g_userCacheDestroyed.store(true); }
};

UserCache& Users() {
  static UserCache cache;
  return cache;
}

// --- executable cache

struct ExecutableCache {
  std::mutex mutex;
  std::map<std::string, std::string> entries;
};

// Lives for the whole process, never destroyed.
ExecutableCache& Executables() {
  static ExecutableCache* cache = new ExecutableCache;
  return *cache;
}

[[maybe_unused]] ExecutableCache& g_executablesAtStartup = Executables();

}  // namespace

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  // Directories can pass the X_OK test too, hence the check for a regular file. stat follows
  // symbolic links, so a link to a program counts.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

int SafeClose(int fd) {
  CloseFn fn = ResolvedClose();
  if (!fn) Unresolved();
  const int r = fn(fd);
  // errno is read only after a failure, as success leaves it unspecified. Errors other than EBADF
  // go back to the caller unreported.
  if (r == 0 || errno != EBADF) return r;
  return ReportBadClose(r);
}

int SafeFclose(std::FILE* stream) {
  FcloseFn fn = ResolvedFclose();
  if (!fn) Unresolved();
  const int r = fn(stream);
  // Only a stream that was not open is a misuse; a failed flush (full disk,
  // I/O error) is the caller's to handle.
  if (r == 0 || errno != EBADF) return r;
  return ReportBadClose(r);
}

void EnsureCloseResolved() {
  // Both are resolved before either result is tested, so a failure of the first does not leave the
  // second unresolved.
  const bool closeOk = ResolvedClose() != nullptr;
  const bool fcloseOk = ResolvedFclose() != nullptr;
  if (closeOk && fcloseOk) return;
  if (Policy() == kCloseBreak)
    DebugTrap();
  else if (Policy() == kCloseAbort)
    std::abort();
}

// A single flag for all threads, not a counter: the first EndCloseAllDescriptors ends the quiet
// period, even if Begin was called twice.
void BeginCloseAllDescriptors() { g_closingAll.store(true, std::memory_order_relaxed); }

void EndCloseAllDescriptors() { g_closingAll.store(false, std::memory_order_relaxed); }

bool GetUserInfo(std::uint32_t uid, UserAccountInfo& out, bool refresh) {
  if (g_userCacheDestroyed.load()) return Lookup(uid, out);
  UserCache& cache = Users();
  std::lock_guard<std::mutex> lock(cache.mutex);
  const std::time_t now = Now();
  auto it = cache.entries.find(uid);
  // An entry stored at time 100 serves through 120 and is looked up again from 121 on.
  if (it == cache.entries.end() || refresh || it->second.second < now - 20) {
    // The result is not checked, so a failed lookup is cached as well and an unknown uid is not
    // asked for again within that time.
    Lookup(uid, out);
    cache.entries[uid] = {out, now};
  } else {
    out = it->second.first;
  }
  // An unknown user shows as uid 0xFFFFFFFF with an empty name.
  return out.uid != 0xFFFFFFFFu || !out.name.empty();
}

std::string FindExecutable(const std::string& name) {
  ExecutableCache& cache = Executables();
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto it = cache.entries.find(name);
  if (it != cache.entries.end()) {
    // A cached path is tested again on every hit; if the program has gone, the entry is dropped
    // and the search starts over.
    if (IsExecutableFile(it->second)) return it->second;
    cache.entries.erase(it);
  }
  // The fixed directories come before those of PATH, so PATH can add programs but not replace one
  // found here.
  std::vector<std::string> dirs = {"/sbin/",    "/usr/sbin/",      "/usr/local/sbin/", "/bin/",
                                   "/usr/bin/", "/usr/local/bin/", "/lib/udev/"};
  if (const char* path = std::getenv("PATH")) {
    std::string all = path;
    std::size_t start = 0;
    for (;;) {
      const std::size_t colon = all.find(':', start);
      std::string dir = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (dir.empty()) break;
      // A relative directory would make the result depend on the working
      // directory of a program that runs as root.
      if (dir[0] == '/') {
        if (dir.back() != '/') dir.push_back('/');
        // Compared after the slash is added, so "/usr/bin" from PATH matches the fixed "/usr/bin/"
        // and is not searched twice.
        bool known = false;
        for (const std::string& d : dirs) known = known || d == dir;
        if (!known) dirs.push_back(dir);
      }
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  // Creates the entry before the search. If nothing is found it stays empty, which is also the
  // result, and the next call searches again because an empty path fails IsExecutableFile.
  std::string& found = cache.entries[name];
  for (const std::string& dir : dirs) {
    if (IsExecutableFile(dir + name)) {
      found = dir + name;
      break;
    }
  }
  return found;
}

const char* FileSystemName(long magic) {
  static const struct {
    unsigned long magic;
    const char* name;
  } kNames[] = {
      {0xADF5, "adfs"},          {0xADFF, "affs"},       {0x42465331, "befs"},     {0x1BADFACE, "bfs"},
      {0x9123683E, "btrfs"},     {0xFF534D42, "cifs"},   {0x73757245, "coda"},     {0x012FF7B7, "coh"},
      {0x28CD3D45, "cramfs"},    {0x1373, "devfs"},      {0x00414A53, "efs"},      {0x137D, "ext2"},
      {0xEF51, "ext2"},          {0xEF53, "ext2"},       {0x4244, "hfs"},          {0xF995E849, "hpfs"},
      {0x958458F6, "hugetlbfs"}, {0x9660, "isofs"},      {0x72B6, "jffs2"},        {0x3153464A, "jfs"},
      {0x137F, "minix"},         {0x138F, "minix"},      {0x2468, "minix"},        {0x2478, "minix"},
      {0x564C, "ncpfs"},         {0x6969, "nfs"},        {0x5346544E, "ntfs"},     {0x9FA1, "openprom"},
      {0x9FA0, "procfs"},        {0x002F, "qnx4fs"},     {0x52654973, "reiserfs"}, {0x7275, "romfs"},
      {0x517B, "smbfs"},         {0x012FF7B5, "sysvfs"}, {0x012FF7B6, "sysvfs"},   {0x01021994, "tmpfs"},
      {0x15013346, "udf"},       {0x00011954, "ufs"},    {0x9FA2, "usbfs"},        {0x4D44, "vfat"},
      {0xA501FCF5, "vxfs"},      {0x012FF7B4, "xenix"},  {0x58465342, "xfs"},      {0x012FD16D, "xiafs"},
  };
  for (const auto& entry : kNames) {
    // The cast makes both sides agree where long has 32 bits and a value such as 0xFF534D42 turns
    // negative. ext3 and ext4 share the number 0xEF53 and so come out as "ext2".
    if (static_cast<long>(entry.magic) == magic) return entry.name;
  }
  return "";
}

// --- seams for tests

void SetUserLookupForTesting(UserLookupFn fn) { g_lookup.store(fn); }

void SetClockForTesting(ClockFn fn) { g_clock.store(fn); }

// Streams made by POpen, with their children.
namespace {

std::mutex& POpenMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<FILE*, int>& POpenTable() {
  static std::map<FILE*, int> table;
  return table;
}

}  // namespace

FILE* POpen(const std::string& command, const char* /*mode*/, const char* const* environment) {
  // Goes in as the child's descriptor to connect, standard output, and comes back as the read end
  // of the pipe.
  int fd = 1;
  const int pid = RunProcess(command.c_str(), true, nullptr, &fd, environment);
  if (pid == -1) return nullptr;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  FILE* stream = ::fdopen(fd, "r");
  if (stream == nullptr) {
    // Closed before the wait: a child blocked on a full pipe gets an error on its write and can
    // end, instead of keeping WaitProcess waiting.
    SafeClose(fd);
    WaitProcess(pid);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(POpenMutex());
  POpenTable().emplace(stream, pid);
  return stream;
}

// Gives the pid without passing on the duty to reap it, which stays with PClose; -1 for a stream
// that is not in the table.
int POpenChild(FILE* stream) {
  std::lock_guard<std::mutex> lock(POpenMutex());
  auto it = POpenTable().find(stream);
  return it == POpenTable().end() ? -1 : it->second;
}

int PClose(FILE* stream) {
  int pid;
  {
    std::lock_guard<std::mutex> lock(POpenMutex());
    auto it = POpenTable().find(stream);
    if (it == POpenTable().end()) {
      AssertFailed("!\"ERROR file descriptor was not created by POpen\"", "core/linex/linux_misc", __LINE__);
      return -1;
    }
    pid = it->second;
    // Erased before the stream is closed, because a new stream may reuse the same address at once
    // and emplace would not replace an old entry. The mutex is released before the wait, which can
    // last as long as the child runs.
    POpenTable().erase(it);
  }
  SafeFclose(stream);
  return WaitProcess(pid);
}

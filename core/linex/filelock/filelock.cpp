// Registry of files opened through GetDescriptor and of their byte-range locks.
#include "core/linex/filelock/filelock.h"

#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "core/common/assert.h"
#include "core/common/lock_guard.h"
#include "core/linex/linux_misc.h"
#include "core/linex/network_mount.h"

namespace {

constexpr const char kSource[] = "core/linex/filelock";
// Also stands for "to the end of the file": LinuxExRangeLock turns l_len 0 into kMaxOffset -
// start, so start + length cannot exceed this value and the sums in FileRegion do not overflow.
constexpr int64_t kMaxOffset = std::numeric_limits<int64_t>::max();
constexpr long kCifsMagic = 0xFF534D42;

// Evaluates `expr` exactly once in every build. It takes the text of the condition, so the
// condition should read well in a report.
#define FILELOCK_ASSERT(expr) ((expr) ? (void)0 : (void)AssertFailed(#expr, kSource, __LINE__))

// ---- trace ---------------------------------------------------------------

int LockTraceLevel() {
  // Read once, on first use; a later change of the environment has no effect. Unset or empty gives
  // 0, a value starting with F or f gives 2 (calls and failures), and everything else, "0"
  // included, gives 1 (failures).
  static const int level = [] {
    const char* value = std::getenv("LX_SUPP_LOG");
    if (value == nullptr || *value == 0) return 0;
    return (*value == 'F' || *value == 'f') ? 2 : 1;
  }();
  return level;
}

std::string DescriptorName(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  // readlink writes no terminating zero, so the string is built from the returned length. A longer
  // target is cut at 4095 bytes.
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return "(invalid fd)";
  return std::string(target, size_t(n));
}

// One trace line: the common prefix, then the formatted rest. errno is kept.
__attribute__((format(printf, 2, 3))) void Trace(const char* function, const char* format, ...) {
  const int saved = errno;
  char rest[8192];
  va_list args;
  va_start(args, format);
  std::vsnprintf(rest, sizeof rest, format, args);
  va_end(args);
  // The whole line goes out in a single fprintf, so lines from several threads of the process do
  // not mix.
  std::fprintf(stderr, "%llu:[%d:%ld] %s:%s", static_cast<unsigned long long>(std::time(nullptr)),
               static_cast<int>(getpid()), static_cast<long>(syscall(SYS_gettid)), function, rest);
  errno = saved;
}

// A failure (level 1 and above), with errno as the error.
void TraceFailure(const char* function, int line, int fd) {
  if (LockTraceLevel() < 1) return;
  // Taken before DescriptorName runs, because its readlink can change errno; Trace alone would
  // then preserve the changed value. `line` is a fixed tag from the caller that tells the failing
  // branches apart.
  const int saved = errno;
  Trace(function, "Line = %d, Error = %d, name = %s\n", line, saved, DescriptorName(fd).c_str());
  errno = saved;
}

void TraceCall(const char* function, int fd) {
  if (LockTraceLevel() < 2) return;
  const int saved = errno;
  Trace(function, "called with fd = %d, name = %s\n", fd, DescriptorName(fd).c_str());
  errno = saved;
}

const char* LockTypeName(short type) {
  switch (type) {
    case F_RDLCK: return "F_RDLCK";
    case F_WRLCK: return "F_WRLCK";
    case F_UNLCK: return "F_UNLCK";
    default: return "Unknown";
  }
}

const char* WhenceName(short whence) {
  switch (whence) {
    case SEEK_SET: return "SEEK_SET";
    case SEEK_CUR: return "SEEK_CUR";
    case SEEK_END: return "SEEK_END";
    default: return "Unknown";
  }
}

void DumpFlockStruct(const char* what, const struct flock& lock) {
  Trace("DumpFlockStruct", "%s: LockType %s, whence %s, start %llu, len %llu\n", what, LockTypeName(lock.l_type),
        WhenceName(lock.l_whence), static_cast<unsigned long long>(lock.l_start),
        static_cast<unsigned long long>(lock.l_len));
}

// l_pid means something only after F_GETLK, which fills in the holder. If the conflict has gone by
// then, F_GETLK sets the type to F_UNLCK and leaves the other fields as they were.
void DumpFlockStructPid(const char* what, const struct flock& lock) {
  Trace("DumpFlockStructPid", "%s: LockType %s, whence %s, start %llu, len %llu, pid %llu\n", what,
        LockTypeName(lock.l_type), WhenceName(lock.l_whence), static_cast<unsigned long long>(lock.l_start),
        static_cast<unsigned long long>(lock.l_len), static_cast<unsigned long long>(lock.l_pid));
}

// ---- mutexes -------------------------------------------------------------

void Lock(pthread_mutex_t* mutex) {
  // The pthread calls return their error instead of setting errno, so the result itself is
  // checked.
  const int res = pthread_mutex_lock(mutex);
  FILELOCK_ASSERT(res == 0);
}

void Unlock(pthread_mutex_t* mutex) {
  const int res = pthread_mutex_unlock(mutex);
  FILELOCK_ASSERT(res == 0);
}

// Guards both tables and every RefCount. Lock order: this mutex first, then a FileObject's Mutex.
// Taking it while an object's Mutex is held could deadlock with GetDescriptor or LinuxExClose.
pthread_mutex_t FileTableMutex = PTHREAD_MUTEX_INITIALIZER;

// A pthread mutex in the form Common::LockGuard takes; the callers set errno
// before they leave, so the release keeps it.
class MutexRef {
 public:
  explicit MutexRef(pthread_mutex_t* mutex) : mutex_(mutex) {}
  void Lock() { ::Lock(mutex_); }
  void Unlock() {
    const int saved = errno;
    ::Unlock(mutex_);
    errno = saved;
  }

 private:
  pthread_mutex_t* mutex_;
};

// Holds `mutex` until the scope ends, on a throw too.
class [[nodiscard]] MutexGuard {
 public:
  explicit MutexGuard(pthread_mutex_t* mutex) : mutex_(mutex), held_(mutex_) {}
  void Lock() { held_.Lock(); }
  void Unlock() { held_.Unlock(); }

 private:
  // Declared before held_, which is built from it: members are constructed in this order and
  // destroyed in reverse, so mutex_ outlives the guard that uses it.
  MutexRef mutex_;
  Common::LockGuard<MutexRef> held_;
};

// ---- regions -------------------------------------------------------------

enum RegionLockType { LOCK_NONE = 0, LOCK_SHARED = 1, LOCK_EXCLUSIVE = 2 };

const char* RegionLockTypeName(RegionLockType type) {
  switch (type) {
    case LOCK_SHARED: return "LOCK_SHARED";
    case LOCK_EXCLUSIVE: return "LOCK_EXCLUSIVE";
    default: return "LOCK_NONE";
  }
}

// The half-open range [Start, Start + Len) held through OwnerFd.
struct FileRegion {
  int64_t Start;
  int64_t Len;
  int OwnerFd;

  // Start comes first because CanLock and DoUnlockRegion stop their walk at the first record past
  // the range. OwnerFd is part of the key, so two descriptors that share one range have separate
  // records.
  bool operator<(const FileRegion& other) const {
    if (Start != other.Start) return Start < other.Start;
    if (Len != other.Len) return Len < other.Len;
    return OwnerFd < other.OwnerFd;
  }
  // Ends are exclusive and the owner is ignored: [0, 10) and [10, 15) do not overlap, as 10 < 10
  // is false.
  bool Overlaps(const FileRegion& other) const { return Start < other.Start + other.Len && other.Start < Start + Len; }
};

// LockCount counts repeated locks of the same range through the same descriptor. It rises above 1
// for shared locks alone, since CanLock refuses an exclusive lock over an existing record.
struct RegionState {
  RegionLockType Type;
  uint32_t LockCount;
};

// Condition and Granted point into the stack frame of the waiting LockRegion call. RemoveLock
// takes the waiter off the queue under Mutex before that call can return, so the pointers do not
// outlive the frame.
struct LockWaiter {
  FileRegion Region;
  RegionLockType Type;
  pthread_cond_t* Condition;
  bool* Granted;
};

// Gives the index into DescriptorPools; other flags do not count, so O_RDWR | O_APPEND gives 2
// just as O_RDWR does.
int AccessMode(int flags) {
  if (flags & O_RDWR) return 2;
  if (flags & O_WRONLY) return 1;
  return 0;
}

// Lock state of one file, shared by all its descriptors in the process.
class FileObject {
 public:
  FileObject() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // ReleaseDescriptor holds Mutex while it calls UnlockRegion, which takes it again; a plain
    // mutex would deadlock there. LockRegion, in contrast, must be entered without Mutex held,
    // because a condition wait gives up just one level of a recursive mutex.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    const int res = pthread_mutex_init(&Mutex, &attr);
    FILELOCK_ASSERT(res == 0);
    pthread_mutexattr_destroy(&attr);
  }
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  virtual ~FileObject() {
    FILELOCK_ASSERT(RefCount == 0);
    CloseFds();
    pthread_mutex_destroy(&Mutex);
  }

  // fcntl record lock of one range (length kMaxOffset - start reaches the end).
  virtual int SysLockOp(int fd, int64_t start, int64_t length, RegionLockType type, bool wait) {
    TraceCall("SysLockOp", fd);
    struct flock lock = {};
    lock.l_type = type == LOCK_NONE ? F_UNLCK : type == LOCK_SHARED ? F_RDLCK : F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    // Length 0 tells fcntl to cover everything from the start on, however far the file grows. A
    // tail range keeps its number: start 100 is sent with length kMaxOffset - 100.
    lock.l_len = (start == 0 && length == kMaxOffset) ? 0 : length;
    if (LockTraceLevel() >= 2) DumpFlockStruct("calling fcntl for ", lock);
    // F_SETLKW sleeps until the range is free, F_SETLK fails at once. Either can still fail for
    // reasons other than a busy range, so callers check the result in both modes.
    const int res = fcntl(fd, wait ? F_SETLKW : F_SETLK, &lock);
    if (res != 0) {
      // The F_GETLK query below serves the trace and may change errno; the caller needs the error
      // of the lock call.
      const int saved = errno;
      struct flock holder = lock;
      if (fcntl(fd, F_GETLK, &holder) == 0 && LockTraceLevel() >= 2) DumpFlockStructPid("Lock err, busy lock ", holder);
      errno = saved;
    }
    return res;
  }

  // System unlock when a record is released.
  virtual void DoUnlockRegion(int fd, int64_t start, int64_t length) = 0;

  // One pool per access mode, because a descriptor opened for reading cannot serve a request for
  // writing. The caller holds Mutex while it uses the returned reference.
  std::deque<int>& Pool(int flags) { return DescriptorPools[AccessMode(flags)]; }

  // Closes every parked descriptor.
  void CloseFds() {
    // Closing any descriptor of a file drops all fcntl locks the process has on it, so this may
    // run only when Regions is empty.
    for (auto& pool : DescriptorPools) {
      for (int fd : pool) {
        TraceCall("CloseFds", fd);
        const int res = SafeClose(fd);
        FILELOCK_ASSERT(res == 0);
      }
      pool.clear();
    }
  }

  // No record overlaps, or the request is shared and every overlapping one is.
  bool CanLock(const FileRegion& region, RegionLockType type) const {
    // Records are sorted by Start, so the walk ends at the first one that begins at or after the
    // end of the request. With a shared record [0, 100) and an exclusive one [200, 210), a shared
    // request for [50, 60) passes the first and stops at the second: granted. An exclusive request
    // fails at the first. The owner is not looked at, so a descriptor's own records conflict too.
    for (const auto& [key, state] : Regions) {
      if (key.Start >= region.Start + region.Len) break;
      if (!key.Overlaps(region)) continue;
      if (type != LOCK_SHARED || state.Type != LOCK_SHARED) return false;
    }
    return true;
  }

  // Call only after CanLock has agreed under the same hold of Mutex. An existing record with this
  // key is then shared, and so is the request, which is why Type needs no update.
  void AddLock(const FileRegion& region, RegionLockType type) {
    auto [it, inserted] = Regions.try_emplace(region, RegionState{type, 1});
    if (!inserted) ++it->second.LockCount;
  }

  // Erases the record, then grants every queued waiter that can now be
  // granted, in queue order.
  void RemoveLock(const FileRegion& region) {
    // A missing record is tolerated, and the queue is scanned all the same.
    auto it = Regions.find(region);
    if (it != Regions.end()) {
      FILELOCK_ASSERT(it->second.LockCount == 1);
      Regions.erase(it);
    }
    // Each grant adds its record at once, so the next waiter is tested against it: of two
    // exclusive waiters for [0, 10) the first gets the range and the second stays. A waiter that
    // fits may pass an earlier one that is still blocked.
    for (auto w = Waiters.begin(); w != Waiters.end();) {
      if (CanLock(w->Region, w->Type)) {
        try {
          AddLock(w->Region, w->Type);
        } catch (const std::bad_alloc&) {
          ++w;  // stays queued for the next removal
          continue;
        }
        *w->Granted = true;
        // The waiter cannot leave its wait before Mutex is released, so its condition is still
        // alive here and when the entry is erased.
        pthread_cond_signal(w->Condition);
        w = Waiters.erase(w);
      } else {
        ++w;
      }
    }
  }

  int LockRegion(int fd, int64_t start, int64_t length, RegionLockType type, bool wait);
  int UnlockRegion(int fd, int64_t start, int64_t length);

  // Guards DescriptorPools, Regions and Waiters.
  pthread_mutex_t Mutex;
  std::deque<int> DescriptorPools[3];
  std::map<FileRegion, RegionState> Regions;
  std::deque<LockWaiter> Waiters;
  // Number of entries in the descriptor table that point here; parked descriptors are not counted.
  // Changed under FileTableMutex, not under Mutex alone.
  uint64_t RefCount = 0;
};

// Works in two stages: the records settle conflicts between descriptors of this process, then
// SysLockOp settles them with other processes. The record is entered first and taken back if the
// system refuses.
int FileObject::LockRegion(int fd, int64_t start, int64_t length, RegionLockType type, bool wait) {
  TraceCall("LockRegion", fd);
  const FileRegion region{start, length, fd};
  MutexGuard held(&Mutex);
  if (CanLock(region, type)) {
    AddLock(region, type);
  } else if (!wait) {
    held.Unlock();
    // The same error that a busy F_SETLK gives, so the caller need not tell a conflict inside the
    // process from one outside.
    errno = EAGAIN;
    TraceFailure("LockRegion", 477, fd);
    return -1;
  } else {
    pthread_cond_t condition;
    // Reports its error through the result, so it is copied into errno to match the -1 convention.
    const int res = pthread_cond_init(&condition, nullptr);
    if (res != 0) {
      errno = res;
      return -1;
    }
    bool granted = false;
    try {
      Waiters.push_back(LockWaiter{region, type, &condition, &granted});
    } catch (...) {
      pthread_cond_destroy(&condition);
      throw;
    }
    // The wait lets the mutex go and takes it back itself.
    while (!granted) pthread_cond_wait(&condition, &Mutex);
    // The record is already in Regions at this point: RemoveLock added it on this call's behalf
    // before it set `granted`.
    pthread_cond_destroy(&condition);
  }
  auto record = Regions.find(region);
  // A repeated shared lock of this range through this descriptor: the first one makes the system
  // call, later ones only count. UnlockRegion mirrors this and goes to the system when the count
  // is down to 1.
  if (record != Regions.end() && record->second.LockCount > 1) return 0;
  int res;
  if (!wait) {
    res = SysLockOp(fd, start, length, type, false);
  } else {
    // F_SETLKW may sleep for as long as another process holds the range. With Mutex held, other
    // threads could not even unlock their regions of this file. The record stays in place
    // meanwhile and keeps conflicting requests of this process out.
    held.Unlock();
    res = SysLockOp(fd, start, length, type, true);
    held.Lock();
  }
  if (res != 0) {
    const int saved = errno;
    // Takes the record back, which may also grant waiters it was blocking. errno is kept around
    // this, as it must still tell why the system refused.
    RemoveLock(region);
    errno = saved;
    TraceFailure("LockRegion", wait ? 527 : 514, fd);
    return -1;
  }
  return 0;
}

int FileObject::UnlockRegion(int fd, int64_t start, int64_t length) {
  TraceCall("UnlockRegion", fd);
  const FileRegion region{start, length, fd};
  MutexGuard held(&Mutex);
  auto it = Regions.find(region);
  // The lookup wants the exact start, length and descriptor. After a lock of [0, 100), an unlock
  // of [0, 50) finds nothing and fails with EINVAL.
  if (it == Regions.end()) {
    held.Unlock();
    errno = EINVAL;
    TraceFailure("UnlockRegion", 541, fd);
    return -1;
  }
  if (it->second.LockCount > 1) {
    --it->second.LockCount;
    return 0;
  }
  // Comes before RemoveLock, which may add records for waiters: DoUnlockRegion walks the same map
  // and would treat their bytes as still covered.
  DoUnlockRegion(fd, start, length);
  RemoveLock(region);
  return 0;
}

// Local files: the process holds one fcntl lock per byte, so an unlock
// releases only the bytes that no other record still covers.
class PosixFileObject : public FileObject {
 public:
  // Walks the other records in order and unlocks the gaps between them. Releasing [0, 100) while
  // others hold [20, 30) and [50, 60) unlocks [0, 20), then [30, 50), then [60, 100). Records that
  // overlap are all shared, so the bytes left locked need no change of type.
  void DoUnlockRegion(int fd, int64_t start, int64_t length) override {
    TraceCall("DoUnlockRegion", fd);
    const FileRegion released{start, length, fd};
    // Pieces come out in ascending order and are unlocked as they come.
    auto unlockPiece = [&](int64_t pieceStart, int64_t pieceLength) {
      const int res = SysLockOp(fd, pieceStart, pieceLength, LOCK_NONE, false);
      FILELOCK_ASSERT(res == 0);
    };
    // The part not yet dealt with. Its owner -1 is a filler, as Overlaps does not read it.
    FileRegion rest{start, length, -1};
    for (const auto& [key, state] : Regions) {
      if (rest.Len == 0 || key.Start >= start + length) break;
      // Keys are equal when neither is less, which skips the record being released. The same range
      // held through another descriptor is a different key and keeps all its bytes locked.
      if (!key.Overlaps(released) || !(key < released || released < key)) continue;
      // A record can lie wholly in a part already passed: after [20, 30), a record [22, 25) no
      // longer touches the rest, which starts at 30.
      if (!key.Overlaps(rest)) continue;
      const int64_t restEnd = rest.Start + rest.Len;
      const int64_t keyEnd = key.Start + key.Len;
      // No gap comes out when the record starts at or before the rest, as with overlapping
      // neighbours.
      if (key.Start > rest.Start) unlockPiece(rest.Start, key.Start - rest.Start);
      if (keyEnd < restEnd) {
        rest = FileRegion{keyEnd, restEnd - keyEnd, -1};
      } else {
        rest.Len = 0;
      }
    }
    if (rest.Len > 0) unlockPiece(rest.Start, rest.Len);
  }
};

// Network shares below the network-mount root: every descriptor's lock
// stands by itself there.
class WindowsFileObject : public FileObject {
 public:
  void DoUnlockRegion(int fd, int64_t start, int64_t length) override {
    TraceCall("DoUnlockRegion", fd);
    SysLockOp(fd, start, length, LOCK_NONE, false);
  }
};

// Other network shares: whole-file locks through flock only.
class WindowsFileObjectNoRanges : public WindowsFileObject {
 public:
  int SysLockOp(int fd, int64_t start, int64_t length, RegionLockType type, bool wait) override {
    // Only the whole file passes, which LinuxExRangeLock produces from l_start 0 and l_len 0. For
    // other ranges LockRegion sees the failure and removes its record again.
    if (start != 0 || length != kMaxOffset) {
      if (LockTraceLevel() >= 2)
        Trace("SysLockOp", "Lock %s not supp name='%s', fd=%d, start=%llu, len=%llu, wait=%d\n",
              RegionLockTypeName(type), DescriptorName(fd).c_str(), fd, static_cast<unsigned long long>(start),
              static_cast<unsigned long long>(length), wait ? 1 : 0);
      errno = EOPNOTSUPP;
      return -1;
    }
    int operation = type == LOCK_NONE ? LOCK_UN : type == LOCK_SHARED ? LOCK_SH : LOCK_EX;
    // Without waiting, a busy file fails with EWOULDBLOCK, which on Linux equals the EAGAIN that
    // LockRegion gives for conflicts inside the process.
    if (!wait) operation |= LOCK_NB;
    return flock(fd, operation);
  }
};

// ---- tables --------------------------------------------------------------

struct FileKey {
  unsigned char FsId[8];
  uint64_t Device;
  uint64_t Inode;

  bool operator<(const FileKey& other) const {
    const int c = std::memcmp(FsId, other.FsId, sizeof FsId);
    if (c != 0) return c < 0;
    if (Device != other.Device) return Device < other.Device;
    return Inode < other.Inode;
  }
};

struct FileEntry {
  long FsType = 0;
  std::unique_ptr<FileObject> Object;
};

using FileTable = std::map<FileKey, FileEntry>;

struct DescriptorEntry {
  int Flags;
  // Map iterators stay valid while other entries come and go, so this holds until the file's own
  // entry is erased, which happens when its last descriptor is released.
  FileTable::iterator File;
};

using DescriptorTable = std::map<int, DescriptorEntry>;

// Both are used under FileTableMutex only and never freed.
FileTable& Files() {
  // Without a destructor run at exit, the table can still be used by code that closes descriptors
  // that late.
  static FileTable* table = new FileTable;
  return *table;
}

DescriptorTable& Descriptors() {
  static DescriptorTable* table = new DescriptorTable;
  return *table;
}

FileKey MakeKey(const struct stat& st, const struct statfs* fs) {
  FileKey key = {};
  static_assert(sizeof(fs->f_fsid) == sizeof key.FsId);
  // Without file system data the id stays zero, and device and inode alone tell files apart.
  if (fs != nullptr) std::memcpy(key.FsId, &fs->f_fsid, sizeof key.FsId);
  key.Device = st.st_dev;
  key.Inode = st.st_ino;
  return key;
}

std::unique_ptr<FileObject> NewFileObject(long fsType, const char* path) {
  // The path matters for CIFS alone; any other type, including 0 for a failed fstatfs, gets the
  // per-byte bookkeeping of PosixFileObject.
  if (fsType == kCifsMagic) {
    if (IsUnderNetworkMount(path)) return std::make_unique<WindowsFileObject>();
    return std::make_unique<WindowsFileObjectNoRanges>();
  }
  return std::make_unique<PosixFileObject>();
}

// Caller holds FileTableMutex.
void Register(int fd, int flags, FileTable::iterator file) {
  // The insertion may throw, and it comes before the count so that a failure leaves RefCount
  // unchanged; GetDescriptor relies on that when it cleans up.
  Descriptors()[fd] = DescriptorEntry{flags, file};
  ++file->second.Object->RefCount;
}

// Caller holds FileTableMutex.
FileObject* GetFileObject(int fd) {
  TraceCall("GetFileObject", fd);
  auto it = Descriptors().find(fd);
  if (it == Descriptors().end()) return nullptr;
  return it->second.File->second.Object.get();
}

// Caller holds FileTableMutex.
int ReleaseDescriptor(int fd) {
  auto it = Descriptors().find(fd);
  if (it == Descriptors().end()) {
    errno = EBADF;
    TraceFailure("ReleaseDescriptor", 978, fd);
    return -1;
  }
  const int flags = it->second.Flags;
  FileTable::iterator file = it->second.File;
  FileObject* object = file->second.Object.get();
  MutexGuard held(&object->Mutex);
  for (auto r = object->Regions.begin(); r != object->Regions.end();) {
    if (r->first.OwnerFd != fd) {
      ++r;
      continue;
    }
    const FileRegion region = r->first;
    // However often the region was locked, a single UnlockRegion call now removes it: a count of 3
    // becomes 1, and the call takes the full release path.
    r->second.LockCount = 1;
    object->UnlockRegion(fd, region.Start, region.Len);
    // UnlockRegion has erased the record and may have added some for waiters, so the old iterator
    // is gone. The walk resumes after the copied key.
    r = object->Regions.upper_bound(region);
  }
  // The records left belong to other descriptors, and closing this one would drop their fcntl
  // locks. It is parked under its access mode until a release finds no records, or GetDescriptor
  // hands it out again.
  if (!object->Regions.empty()) {
    FILELOCK_ASSERT(object->RefCount > 1);
    // On a throw it stays registered (without records) so that a later
    // release can retry.
    object->Pool(flags).push_back(fd);
  } else {
    object->CloseFds();
    TraceCall("ReleaseDescriptor", fd);
    const int res = SafeClose(fd);
    FILELOCK_ASSERT(res == 0);
  }
  --object->RefCount;
  // Must come before the erase below, which destroys the object together with the mutex this guard
  // would otherwise still unlock.
  held.Unlock();
  if (object->RefCount == 0) Files().erase(file);
  Descriptors().erase(it);
  return 0;
}

}  // namespace

int GetDescriptor(const char* path, int flags, mode_t mode) {
  try {
    // With O_CREAT or O_EXCL the call must reach open itself, which creates the file or fails when
    // it exists; a parked descriptor would skip both.
    if (!(flags & (O_CREAT | O_EXCL))) {
      struct stat st;
      if (stat(path, &st) != 0) return -1;
      struct statfs fs;
      const bool haveFs = statfs(path, &fs) == 0;
      const FileKey key = MakeKey(st, haveFs ? &fs : nullptr);
      MutexGuard table(&FileTableMutex);
      auto file = Files().find(key);
      if (file != Files().end()) {
        FileObject* object = file->second.Object.get();
        int fd = -1;
        {
          MutexGuard held(&object->Mutex);
          std::deque<int>& pool = object->Pool(flags);
          if (!pool.empty()) {
            fd = pool.front();
            pool.pop_front();
            FILELOCK_ASSERT(fd >= 0);
            const off_t res = lseek(fd, 0, SEEK_SET);
            FILELOCK_ASSERT(res == 0);
          }
        }
        if (fd >= 0) {
          try {
            Register(fd, flags, file);
          } catch (...) {
            MutexGuard held(&object->Mutex);
            // Goes back to the front, where it was taken from, so a failed registration leaves the
            // pool as it was.
            object->Pool(flags).push_front(fd);
            throw;
          }
          return fd;
        }
      }
    }

    // Runs without the table mutex, so a slow open does not hold up other files.
    const int fd = open(path, flags, mode);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
      const int saved = errno;
      AssertFailed("false", kSource, __LINE__);
      TraceFailure("GetDescriptor", 923, fd);
      SafeClose(fd);
      errno = saved;
      return -1;
    }
    struct statfs fs;
    const bool haveFs = fstatfs(fd, &fs) == 0;
    const FileKey key = MakeKey(st, haveFs ? &fs : nullptr);
    MutexGuard table(&FileTableMutex);
    try {
      // Searched again with the key of the descriptor just opened: the path may name another file
      // by now, and another thread may have added the entry in between.
      auto file = Files().find(key);
      if (file == Files().end()) {
        FileEntry entry;
        entry.FsType = haveFs ? long(fs.f_type) : 0;
        entry.Object = NewFileObject(entry.FsType, path);
        file = Files().emplace(key, std::move(entry)).first;
      }
      try {
        Register(fd, flags, file);
      } catch (...) {
        // Removes an entry just created for this descriptor; one that other descriptors use has a
        // count above 0 and stays.
        if (file->second.Object->RefCount == 0) Files().erase(file);
        throw;
      }
    } catch (...) {
      table.Unlock();
      SafeClose(fd);
      throw;
    }
    return fd;
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
}

int LinuxExClose(int fd) {
  TraceCall("LinuxExClose", fd);
  // Held for the whole release, so no other thread can look up the file or take a descriptor from
  // its pool halfway through.
  MutexGuard table(&FileTableMutex);
  try {
    return ReleaseDescriptor(fd);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    TraceFailure("LinuxExClose", 1093, fd);
    return -1;
  }
}

int LinuxExRangeLock(int fd, int command, struct flock* lock) {
  TraceCall("LinuxExRangeLock", fd);
  if (lock == nullptr) {
    errno = EFAULT;
    TraceFailure("LinuxExRangeLock", 1106, fd);
    return -1;
  }
  if (lock->l_whence != SEEK_SET || (command != F_SETLK && command != F_SETLKW)) {
    errno = EOPNOTSUPP;
    TraceFailure("LinuxExRangeLock", 1114, fd);
    return -1;
  }
  // A negative length, or one that runs past the largest offset, names no
  // region the records can hold.
  if (lock->l_start < 0 || lock->l_len < 0 || lock->l_len > kMaxOffset - lock->l_start) {
    errno = EINVAL;
    TraceFailure("LinuxExRangeLock", 1122, fd);
    return -1;
  }
  const int64_t start = lock->l_start;
  const int64_t length = lock->l_len == 0 ? kMaxOffset - start : lock->l_len;
  // Happens for l_start == kMaxOffset with l_len 0, which leaves an empty range.
  if (length == 0) {
    errno = EINVAL;
    TraceFailure("LinuxExRangeLock", 1130, fd);
    return -1;
  }
  // Every l_type other than F_RDLCK and F_WRLCK counts as an unlock.
  const RegionLockType type = lock->l_type == F_RDLCK   ? LOCK_SHARED
                              : lock->l_type == F_WRLCK ? LOCK_EXCLUSIVE
                                                        : LOCK_NONE;
  try {
    TraceCall("DoLockOp", fd);
    MutexGuard table(&FileTableMutex);
    FileObject* object = GetFileObject(fd);
    if (object == nullptr) {
      errno = EBADF;
      TraceFailure("DoLockOp", 1002, fd);
      return -1;
    }
    if (type == LOCK_NONE) return object->UnlockRegion(fd, start, length);
    if (command == F_SETLKW) {
      // A wait must not hold up the other files of the process.
      table.Unlock();
      // From here `object` is used without the table mutex, so the descriptor must stay registered
      // until the call returns: ReleaseDescriptor deletes the object along with its last
      // descriptor.
      return object->LockRegion(fd, start, length, type, true);
    }
    return object->LockRegion(fd, start, length, type, false);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    TraceFailure("LinuxExRangeLock", 1147, fd);
    return -1;
  }
}

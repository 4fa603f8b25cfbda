// POSIX files, directories and directory iterators.
#include "core/file/unix/posixsp.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <pthread.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/common/assert.h"
#include "core/common/resource/message_table.h"
#include "core/common/stack_trace.h"
#include "core/file/unix/native_name.h"
#include "core/file/unix/posix_backup.h"
#include "core/file/unix/posixsp_testing.h"
#include "core/linex/filelock/filelock.h"
#include "core/linex/linux_misc.h"

namespace {

constexpr const char kSource[] = "core/file/unix/posixsp";

Common::ErrorLocation At(const char* label, uint32_t line) { return Common::MakeErrorLocation(kSource, label, line); }

// A file-layer error without errno node.
Common::Error PlainError(uint32_t code, MessageId text, const char* label, uint32_t line) {
  return Common::Error(code, GetMessageText(text), At(label, line));
}

// Takes no errno argument, so call it straight after the failed system call, before anything else
// can overwrite errno. Either path may be null when the operation has none to name.
Common::Error PosixError(uint32_t code, MessageId text, const char* path1, const char* path2, const char* label,
                         uint32_t line) {
  return MakePosixFileError(code, GetMessageText(text), path1, path2, At(label, line));
}

// These are macros so that __LINE__ is the line of the failing call. As functions they would
// record their own line in each error location.
#define FILE_ERROR(code, text, label) PlainError(code, MSG_##text, label, __LINE__)
#define POSIX_ERROR(code, text, path1, path2, label) PosixError(code, MSG_##text, path1, path2, label, __LINE__)

// O_RDONLY is 0 and has no bit to test, so an open counts as writing when O_WRONLY or O_RDWR is
// set.
bool WantsWrite(int flags) { return (flags & (O_WRONLY | O_RDWR)) != 0; }

// Milliseconds since the epoch as seconds and microseconds; floor division
// keeps the microseconds in 0..999999 for times before 1970.
struct timeval ToTimeval(int64_t ms) {
  // For -1500 ms the division gives -1 and the remainder -500. The correction makes that 500 and
  // -2, so the result is -2 s plus 500000 us, which is again -1500 ms.
  int64_t seconds = ms / 1000;
  int64_t rest = ms % 1000;
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  struct timeval tv;
  tv.tv_sec = seconds;
  tv.tv_usec = rest * 1000;
  return tv;
}

// Drops what is finer than a millisecond. tv_nsec is not negative even before 1970, so {-2 s,
// 500000000 ns} gives -2000 + 500 = -1500, matching ToTimeval.
int64_t ToMilliseconds(const struct timespec& ts) { return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000; }

// Set by the first open for writing, so that the process-wide signal setting is changed only once.
std::atomic<bool> g_sigxfszIgnored{false};

const unsigned short kDot[] = {'.', 0};

// The root path stays as it is, so that appending a name gives "/etc" and not "//etc".
std::string WithSlash(const std::string& path) { return path.size() > 1 ? path + "/" : path; }

std::string WithSlashUnlessRoot(const std::string& path) { return path == "/" ? path : path + "/"; }

}  // namespace

// ---- the_identifier ----------------------------------------------------------

struct the_identifier::Block {
  // One count per the_identifier that shares the block. The destructor that takes it to zero frees
  // the block, except for the static empty one.
  std::atomic<int64_t> count;
  // Points into this same allocation, behind the UTF-16 name, so it is not freed on its own. Null
  // when the identifier was built without native bytes.
  const char* native;
  // In UTF-16 units, without the closing NUL.
  size_t nameLength;
  // The UTF-16 name with its NUL follows, then the native bytes.
  unsigned short* Name() { return reinterpret_cast<unsigned short*>(this + 1); }
};

// Empty identifiers share one block, made on first use and left allocated for good. Identifiers
// destroyed late during process exit can therefore still touch its counter.
the_identifier::Block* the_identifier::EmptyBlock() {
  // The zero unit sits directly behind the block, where Name() looks, so the shared block reads as
  // an empty string.
  struct Storage {
    Block block;
    unsigned short name;
  };
  // The count starts at 1 for a reference that no identifier owns, so balanced copies and
  // destructions do not bring it to zero.
  static Storage* storage = new Storage{{{1}, nullptr, 0}, 0};
  return &storage->block;
}

// Copies both names into a single allocation. A null name counts as empty. The byte count must
// include the NUL of the native name, as GetIdentifier passes it.
the_identifier::the_identifier(const unsigned short* name, const char* native, size_t bytes) {
  size_t length = 0;
  if (name != nullptr)
    while (name[length] != 0) ++length;
  if (length == 0 && bytes == 0) {
    m_block = EmptyBlock();
    m_block->count.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // For the name "ab" with native "ab" and bytes = 3 this is the block, 3 units of 2 bytes and 3
  // bytes, so 9 bytes behind the header.
  const size_t size = sizeof(Block) + (length + 1) * sizeof(unsigned short) + bytes;
  void* memory = ::operator new(size);
  m_block = new (memory) Block{{1}, nullptr, length};
  if (length != 0) std::memcpy(m_block->Name(), name, length * sizeof(unsigned short));
  m_block->Name()[length] = 0;
  if (bytes != 0) {
    char* copy = reinterpret_cast<char*>(m_block->Name() + length + 1);
    std::memcpy(copy, native, bytes);
    // Overwrites the last copied byte, so the native name is terminated whatever the caller
    // passed. A count without the NUL would cost the name its last character.
    copy[bytes - 1] = 0;
    m_block->native = copy;
  }
}

// Shares the block instead of copying the names. The source holds a reference meanwhile, so the
// count cannot reach zero here and a relaxed increment is enough.
the_identifier::the_identifier(const the_identifier& other) : file_identifier(), m_block(other.m_block) {
  m_block->count.fetch_add(1, std::memory_order_relaxed);
}

the_identifier::~the_identifier() {
  // The acquire-release order makes what other threads did with the block visible before the last
  // owner frees it. The second test keeps the static block from being deleted.
  if (m_block->count.fetch_sub(1, std::memory_order_acq_rel) == 1 && !IsStaticEmpty()) {
    m_block->~Block();
    ::operator delete(m_block);
  }
}

// Costs one small allocation, since the names stay shared. Null when memory runs out.
file_identifier* the_identifier::Clone() const { return new (std::nothrow) the_identifier(*this); }

const unsigned short* the_identifier::Name() const { return m_block->Name(); }

const char* the_identifier::NativeName() const { return m_block->native; }

bool the_identifier::IsStaticEmpty() const { return m_block == EmptyBlock(); }

// ---- posix_file ----------------------------------------------------------------

Common::Error DoLockFileHandle(bool lock, int fd, bool exclusive, bool wait, uint64_t offset, uint64_t length) {
  // A length of 0 reaches to the end of the file however far it grows, which is how Open locks a
  // whole file with offset 0 and length 0. Without wait, a conflicting lock makes the call fail at
  // once instead of blocking.
  struct flock record = {};
  record.l_type = lock ? (exclusive ? F_WRLCK : F_RDLCK) : F_UNLCK;
  record.l_whence = SEEK_SET;
  record.l_start = off_t(offset);
  record.l_len = off_t(length);
  if (LinuxExRangeLock(fd, wait ? F_SETLKW : F_SETLK, &record) == 0) return Common::Error();
  return POSIX_ERROR(FILE_ERROR_LOCK, FILE_LOCK_FAILED, nullptr, nullptr, "DoLockFileHandle");
}

posix_file::~posix_file() { LinuxExClose(m_fd); }

// Repeats read until the buffer is full or the file ends. The end is not an error: the caller sees
// it as a count below the size. After a failure the count still tells how many bytes arrived
// before it.
void posix_file::Read(void* buffer, uint64_t size, uint64_t& count) {
  count = 0;
  if (HoldsFailure() || size == 0) return;
  auto* p = static_cast<char*>(buffer);
  for (;;) {
    const ssize_t n = read(m_fd, p, size);
    if (n < 0) {
      SetPendingError(POSIX_ERROR(FILE_ERROR_READ, FILE_READ_FAILED, nullptr, nullptr, "Read"));
      return;
    }
    if (n == 0) return;
    uint64_t rr = uint64_t(n);
    // A count above the request would make the subtraction below wrap round to a huge size, so it
    // is asserted and cut.
    if (rr > size) {
      AssertFailed("rr <= Size", kSource, __LINE__);
      rr = size;
    }
    count += rr;
    if (rr == size) return;
    size -= rr;
    p += rr;
  }
}

// Either stores all bytes or leaves a pending error. A partial write is continued: of 10 bytes
// with 4 stored, the next call gets the remaining 6. The count holds what was stored even on
// failure.
void posix_file::Write(const void* data, uint64_t size, uint64_t& count) {
  count = 0;
  if (HoldsFailure() || size == 0) return;
  const auto* p = static_cast<const char*>(data);
  for (;;) {
    const ssize_t n = write(m_fd, p, size);
    if (n < 0) {
      // A write that stores less than asked is a failure, with the system's
      // reason; the size limit reads as a full disk.
      if (errno == EFBIG || errno == ENOSPC) {
        SetPendingError(POSIX_ERROR(FILE_ERROR_DISK_FULL, FILE_DISK_FULL, nullptr, nullptr, "Write"));
      } else {
        SetPendingError(POSIX_ERROR(FILE_ERROR_WRITE, FILE_WRITE_FAILED, nullptr, nullptr, "Write"));
      }
      return;
    }
    // Nothing stored and no error would keep the loop running for ever, so it counts as a full
    // disk. The error carries no errno because write did not fail.
    if (n == 0) {
      SetPendingError(FILE_ERROR(FILE_ERROR_DISK_FULL, FILE_DISK_FULL, "Write"));
      return;
    }
    uint64_t rr = uint64_t(n);
    if (rr > size) {
      AssertFailed("rr <= Size", kSource, __LINE__);
      rr = size;
    }
    count += rr;
    if (rr == size) return;
    size -= rr;
    p += rr;
  }
}

// Write hands its data straight to the system and keeps no buffer here. What fsync adds is to wait
// until the kernel has passed the data on to the device.
void posix_file::Flush() {
  if (HoldsFailure()) return;
  if (fsync(m_fd) != 0) SetPendingError(POSIX_ERROR(FILE_ERROR_WRITE, FILE_WRITE_FAILED, nullptr, nullptr, "Flush"));
}

// A length beyond the end extends the file with zero bytes. The file position does not move, so a
// later Write continues where it was.
void posix_file::Truncate(uint64_t length) {
  if (HoldsFailure()) return;
  if (ftruncate(m_fd, off_t(length)) != 0)
    SetPendingError(POSIX_ERROR(FILE_ERROR_WRITE, FILE_WRITE_FAILED, nullptr, nullptr, "Truncate"));
}

// Shared by the seek methods; the label names the caller in the error location. The 0 returned on
// failure is also a valid position, so callers must look at HoldsFailure to tell them apart.
uint64_t posix_file::SeekStep(int64_t value, int whence, const char* label) {
  const off_t position = lseek(m_fd, off_t(value), whence);
  if (position == off_t(-1)) {
    // Building the error may change errno, so it is saved here and put back afterwards.
    const int err = errno;
    SetPendingError(POSIX_ERROR(FILE_ERROR_SEEK, FILE_SEEK_FAILED, nullptr, nullptr, label));
    errno = err;  // SeekEnd tells EBADF from the rest by it
    return 0;
  }
  return uint64_t(position);
}

// Uses pread, which leaves the file position alone, so it can be mixed with Read and Write without
// a seek back. A count below the size without an error means the end of the file.
void posix_file::ReadAt(uint64_t position, void* buffer, uint64_t size, uint64_t& count) {
  count = 0;
  if (HoldsFailure() || size == 0) return;
  // off_t is signed, so a larger position would turn negative in the cast.
  if (position > uint64_t(INT64_MAX)) {
    SetPendingError(FILE_ERROR(FILE_ERROR_SEEK, FILE_SEEK_FAILED, "ReadAt"));
    return;
  }
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t n = pread(m_fd, p, size, off_t(position));
    if (n < 0) {
      SetPendingError(POSIX_ERROR(FILE_ERROR_READ, FILE_READ_FAILED, nullptr, nullptr, "ReadAt"));
      return;
    }
    if (n == 0) return;
    const uint64_t got = std::min(uint64_t(n), size);
    count += got;
    size -= got;
    p += got;
    position += got;
  }
}

uint64_t posix_file::Seek(uint64_t position) { return SeekStep(int64_t(position), SEEK_SET, "Seek"); }

uint64_t posix_file::SeekCurrent(int64_t delta) { return SeekStep(delta, SEEK_CUR, "Seek"); }

// When lseek refuses SEEK_END with EBADF, the target is computed from the size fstat reports and
// set from the start instead. With size 100 and delta -10 that seeks to 90.
uint64_t posix_file::SeekEnd(int64_t delta) {
  const uint64_t position = SeekStep(delta, SEEK_END, "Seek");
  if (!HoldsFailure() || errno != EBADF) return position;
  struct stat st;
  if (fstat(m_fd, &st) != 0) {
    SetPendingError(POSIX_ERROR(FILE_ERROR_SEEK, FILE_SEEK_FAILED, nullptr, nullptr, "SeekEnd"));
    return 0;
  }
  // SeekStep leaves a pending error in place when it succeeds, so the EBADF one must be dropped
  // before the second attempt.
  ResetPendingError();
  return SeekStep(int64_t(st.st_size) + delta, SEEK_SET, "Seek");
}

// When range locks are off for this file, the lock and unlock methods do nothing and report no
// error.
void posix_file::LockShared(uint64_t offset, uint64_t length, bool wait) {
  if (HoldsFailure() || !m_rangeLocks) return;
  SetPendingError(DoLockFileHandle(true, m_fd, false, wait, offset, length));
}

void posix_file::LockExclusive(uint64_t offset, uint64_t length, bool wait) {
  if (HoldsFailure() || !m_rangeLocks) return;
  SetPendingError(DoLockFileHandle(true, m_fd, true, wait, offset, length));
}

// The exclusive argument has no effect when unlocking, since the record type is F_UNLCK either
// way.
void posix_file::Unlock(uint64_t offset, uint64_t length) {
  if (HoldsFailure() || !m_rangeLocks) return;
  SetPendingError(DoLockFileHandle(false, m_fd, false, false, offset, length));
}

// The code at the head of the request selects the branch, and the request is then read as the
// structure belonging to that code. A code that is not known here goes to the base class.
void posix_file::IOCTL(void* request) {
  if (HoldsFailure()) return;
  const uint64_t code = static_cast<file_request*>(request)->code;
  // Takes the line as a parameter so that the error location shows the failing branch and not this
  // lambda.
  auto attributeError = [this](uint32_t line) {
    SetPendingError(PosixError(FILE_ERROR_WRITE, MSG_FILE_WRITE_FAILED, nullptr, nullptr, "IOCTL", line));
  };
  if (code == FileRequestCode("GSEC")) {
    auto* r = static_cast<posix_gsec_request*>(request);
    int blockSize = 0;
    // The shift turns the block size into 512-byte sectors. A size below 512 would give 0 and a
    // division by zero further down, so it is refused like a failed call.
    if (ioctl(m_fd, FIGETBSZ, &blockSize) != 0 || (blockSize >> 9) == 0) {
      SetPendingError(POSIX_ERROR(FILE_ERROR_NOT_SUPPORTED, FILE_NOT_SUPPORTED, nullptr, nullptr, "IOCTL"));
      return;
    }
    const uint64_t perBlock = uint64_t(blockSize) >> 9;
    const off_t position = lseek(m_fd, 0, SEEK_CUR);
    const uint64_t current = position < 0 ? 0 : uint64_t(position) >> 9;
    // With 4096-byte blocks perBlock is 8. Position 10240 is sector 20, so file block 2 with 4
    // sectors into it. If FIBMAP maps that to disk block 1000, the answer is sector 8004 with 4
    // sectors left in the block.
    int block = int(current / perBlock);
    const uint64_t inBlock = current % perBlock;
    if (ioctl(m_fd, FIBMAP, &block) != 0) {
      SetPendingError(POSIX_ERROR(FILE_ERROR_NOT_SUPPORTED, FILE_NOT_SUPPORTED, nullptr, nullptr, "IOCTL"));
      return;
    }
    // FIBMAP answers 0 for a hole, which is reported as all ones. The cast through unsigned keeps
    // block numbers with the top bit set from being sign-extended.
    r->sector = block == 0 ? ~uint64_t(0) : uint64_t(unsigned(block)) * perBlock + inBlock;
    r->sectorsLeft = perBlock - inBlock;
    r->flag = 0;
  } else if (code == FileRequestCode("UIOC")) {
    auto* r = static_cast<posix_uioc_request*>(request);
    // The outcome goes back in the request and not into the pending error. The error field is
    // written only for a nonzero result, so the caller must test the result first.
    r->result = ioctl(m_fd, static_cast<unsigned long>(r->request), r->argument);
    if (r->result != 0) r->error = errno;
  } else if (code == FileRequestCode("SAMI")) {
    // Reads the current flags first so that only O_APPEND is added. From then on each write goes
    // to the end of the file, whatever position was set before.
    const int flags = fcntl(m_fd, F_GETFL);
    if (flags == -1 || fcntl(m_fd, F_SETFL, flags | O_APPEND) == -1) {
      const int err = errno;
      Common::Error error(FILE_ERROR_WRITE, At("IOCTL", __LINE__));
      error.AddPosixError(err);
      SetPendingError(error);
    }
  } else if (code == FileRequestCode("GUFL")) {
    auto* r = static_cast<posix_flags_request*>(request);
    if (ioctl(m_fd, FS_IOC_GETFLAGS, &r->flags) != 0) attributeError(__LINE__);
  } else if (code == FileRequestCode("SUFL")) {
    auto* r = static_cast<posix_flags_request*>(request);
    if (ioctl(m_fd, FS_IOC_SETFLAGS, &r->flags) != 0) attributeError(__LINE__);
  } else if (code == FileRequestCode("SFTM")) {
    auto* r = static_cast<posix_sftm_request*>(request);
    // futimes expects the access time first and the modification time second.
    const struct timeval times[2] = {ToTimeval(r->accessTime), ToTimeval(r->modificationTime)};
    if (futimes(m_fd, times) != 0) attributeError(__LINE__);
  } else if (code == FileRequestCode("SDAT")) {
    auto* r = static_cast<posix_sdat_request*>(request);
    long res;
    // Punches a hole: the range reads as zeros afterwards and its blocks are given back, while the
    // file keeps its size. A call interrupted by a signal is repeated.
    do {
      res =
          syscall(SYS_fallocate, m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(r->offset), off_t(r->length));
    } while (res != 0 && errno == EINTR);
    if (res != 0) attributeError(__LINE__);
  } else {
    file_object::IOCTL(request);
  }
}

// ---- iterators ---------------------------------------------------------------

void posix_dir::stat_iterator::ClearEntry() {
  // Next calls this before it reads another entry. The getters fill these fields on demand, and
  // GetName converts only when m_name is empty, so a value left here would be reported for the
  // wrong file.
  m_name.clear();
  m_linkTarget.clear();
  m_statValid = false;
  m_linkPath.clear();
  m_linkState = 0;
  m_allocatedSize = 0;
  m_allocatedValid = false;
}

void posix_dir::stat_iterator::DoStat(const std::string& path) {
  // lstat describes a link itself and not what it points to. Success clears the pending error, so
  // callers test for an earlier failure before they come here.
  if (lstat(path.c_str(), &m_stat) != 0) {
    SetPendingError(POSIX_ERROR(FILE_ERROR_READ, FILE_READ_FAILED, path.c_str(), nullptr, "DoStat"));
    m_statValid = false;
    return;
  }
  ResetPendingError();
  m_statValid = true;
  if (S_ISLNK(m_stat.st_mode)) {
    // Keeps the link's own path for GetLinkTarget, with state 0 for a target not read yet.
    m_linkPath = path;
    m_linkState = 0;
  }
}

// Lets each getter fetch the data and test the outcome in one step. The directory walker runs a
// new lstat on each call, while the self iterator keeps the single result from its constructor.
bool posix_dir::stat_iterator::Stated() {
  StatFile();
  return !HoldsFailure();
}

void posix_dir::stat_iterator::AcquireAllocatedSize() {
  if (HoldsFailure() || m_allocatedValid) return;
  StatFile();
  if (HoldsFailure()) return;
  // st_blocks counts 512-byte units whatever the block size of the file system, so 8 blocks are
  // 4096 bytes. A sparse file can occupy less than GetSize reports.
  m_allocatedSize = uint64_t(m_stat.st_blocks) * 512;
  m_allocatedValid = true;
}

const unsigned short* posix_dir::stat_iterator::GetName() {
  // Converted once per entry and kept. The returned pointer refers to this buffer, so it must not
  // be used after Next.
  if (m_name.empty()) {
    const char* native = GetNativeName();
    if (native != nullptr) m_name = ConvertFromNative(native);
  }
  return m_name.c_str();
}

file_identifier* posix_dir::stat_iterator::GetIdentifier() {
  const char* native = GetNativeName();
  if (native == nullptr) return nullptr;
  // Called for its side effect of filling m_name. The identifier also carries the native bytes, so
  // GetPath can find the file later without converting the name back.
  GetName();
  return new (std::nothrow) the_identifier(m_name.c_str(), native, std::strlen(native) + 1);
}

// Like the other getters, returns a stand-alone default on failure. Zero is also a real size, so
// the caller has to check HoldsFailure.
uint64_t posix_dir::stat_iterator::GetSize() { return Stated() ? uint64_t(m_stat.st_size) : 0; }

uint64_t posix_dir::stat_iterator::GetAllocatedSize() {
  AcquireAllocatedSize();
  return HoldsFailure() ? 0 : m_allocatedSize;
}

uint32_t posix_dir::stat_iterator::GetType() {
  if (!Stated()) return 0;
  const mode_t mode = m_stat.st_mode;
  if (S_ISDIR(mode)) return FILE_TYPE_DIRECTORY;
  if (S_ISFIFO(mode)) return FILE_TYPE_FIFO;
  if (S_ISCHR(mode)) return FILE_TYPE_CHAR_DEVICE;
  if (S_ISLNK(mode)) return FILE_TYPE_SYMLINK;
  if (S_ISSOCK(mode)) return FILE_TYPE_SOCKET;
  if (S_ISBLK(mode)) return FILE_TYPE_BLOCK_DEVICE;
  return FILE_TYPE_REGULAR;
}

int64_t posix_dir::stat_iterator::GetModificationTime() { return Stated() ? ToMilliseconds(m_stat.st_mtim) : 0; }

int64_t posix_dir::stat_iterator::GetChangeTime() { return Stated() ? ToMilliseconds(m_stat.st_ctim) : 0; }

int64_t posix_dir::stat_iterator::GetAccessTime() { return Stated() ? ToMilliseconds(m_stat.st_atim) : 0; }

// Includes the file type bits, not just the permissions. All ones marks a failed lstat.
uint32_t posix_dir::stat_iterator::GetUnixMode() { return Stated() ? m_stat.st_mode : 0xFFFFFFFF; }

// A name with a leading dot is hidden, as is usual on Unix. An entry that failed or has no name
// counts as hidden too.
bool posix_dir::stat_iterator::IsHidden() {
  if (HoldsFailure()) return true;
  const char* native = GetNativeName();
  return native == nullptr || native[0] == '.';
}

uint32_t posix_dir::stat_iterator::GetUid() { return Stated() ? m_stat.st_uid : 0xFFFFFFFF; }

uint32_t posix_dir::stat_iterator::GetGid() { return Stated() ? m_stat.st_gid : 0xFFFFFFFF; }

uint32_t posix_dir::stat_iterator::GetLinkCount() { return Stated() ? uint32_t(m_stat.st_nlink) : 1; }

// st_rdev is the device that a node stands for, not the one its file system lies on (st_dev), so
// it means something only for character and block devices.
uint32_t posix_dir::stat_iterator::GetDeviceMajor() { return Stated() ? major(m_stat.st_rdev) : 0; }

uint32_t posix_dir::stat_iterator::GetDeviceMinor() { return Stated() ? minor(m_stat.st_rdev) : 0; }

uint64_t posix_dir::stat_iterator::GetInode() { return Stated() ? uint64_t(m_stat.st_ino) : 0; }

const unsigned short* posix_dir::stat_iterator::GetLinkTarget() {
  if (!Stated() || !S_ISLNK(m_stat.st_mode)) return nullptr;
  if (m_linkState != 0) return m_linkTarget.c_str();
  const size_t slash = m_linkPath.rfind('/');
  if (slash == std::string::npos) return nullptr;
  // For a link directly in the root, such as "/lnk", the part before the slash is empty, so the
  // root is put in explicitly.
  std::string directory = slash == 0 ? std::string("/") : m_linkPath.substr(0, slash);
  char text[4096];
  // readlink does not terminate its result, so one byte is kept free for the NUL added below.
  const ssize_t n = readlink(m_linkPath.c_str(), text, sizeof text - 1);
  if (n < 1) {
    m_linkState = -1;
    return nullptr;
  }
  text[n] = 0;
  m_linkTarget = ConvertFromNative(text);
  // From here m_linkPath holds the link's directory combined with the target, no longer the link's
  // own path. The state set to 1 prevents another readlink on it until DoStat stores the link path
  // afresh.
  CombinePath(directory, text);
  m_linkPath = directory;
  m_linkState = 1;
  return m_linkTarget.c_str();
}

// Takes over the stream, which the destructor closes. The first entry is read at once, so a new
// iterator stands on an entry, or already holds the end error when the directory is empty.
posix_dir::iterator::iterator(const std::string& path, DIR* stream) : m_dirPath(WithSlash(path)), m_stream(stream) {
  Next();
}

posix_dir::iterator::~iterator() { closedir(m_stream); }

// After the end or a failure, further calls do nothing as long as the error is pending.
void posix_dir::iterator::Next() {
  if (HoldsFailure()) return;
  ClearEntry();
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Clearing it first keeps an old value from passing as the reason in the error below.
    errno = 0;
    m_entry = readdir(m_stream);
    if (m_entry == nullptr) {
      SetPendingError(POSIX_ERROR(FILE_ERROR_END_OF_FILE, FILE_END_REACHED, m_dirPath.c_str(), nullptr, "Next"));
      return;
    }
    const char* name = m_entry->d_name;
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) return;
  }
}

// The type from readdir saves an lstat for each entry. File systems that do not supply it report
// DT_UNKNOWN, which falls through to the lstat in the base class.
uint32_t posix_dir::iterator::GetType() {
  if (!HoldsFailure() && m_entry != nullptr && !m_statValid) {
    switch (m_entry->d_type) {
      case DT_FIFO: return FILE_TYPE_FIFO;
      case DT_CHR: return FILE_TYPE_CHAR_DEVICE;
      case DT_DIR: return FILE_TYPE_DIRECTORY;
      case DT_BLK: return FILE_TYPE_BLOCK_DEVICE;
      case DT_REG: return FILE_TYPE_REGULAR;
      case DT_LNK: return FILE_TYPE_SYMLINK;
      case DT_SOCK: return FILE_TYPE_SOCKET;
      default: break;
    }
  }
  return stat_iterator::GetType();
}

// The name lies in the directory stream's own entry, which the next readdir may overwrite. Copy it
// if it must outlive Next.
const char* posix_dir::iterator::GetNativeName() { return m_entry ? m_entry->d_name : nullptr; }

void posix_dir::iterator::StatFile() {
  if (HoldsFailure()) return;
  if (m_entry == nullptr) {
    SetPendingError(FILE_ERROR(FILE_ERROR_READ, FILE_READ_FAILED, "StatFile"));
    return;
  }
  DoStat(m_dirPath + m_entry->d_name);
}

void posix_dir::iterator::AcquireAllocatedSize() {
  if (!HoldsFailure() && m_entry == nullptr) {
    SetPendingError(FILE_ERROR(FILE_ERROR_READ, FILE_READ_FAILED, "AcquireAllocatedSize"));
    return;
  }
  stat_iterator::AcquireAllocatedSize();
}

// Describes one path, examined here and not again. A failed lstat stays pending in the new object,
// where AdoptSelfIterator picks it up. The name is the last component: "lib" for "/var/lib", and
// "/" for the root.
posix_dir::self_iterator::self_iterator(const std::string& path) : m_fullPath(path) {
  const size_t slash = path.rfind('/');
  m_entryName = slash == std::string::npos ? path : path.substr(slash + 1);
  if (m_entryName.empty()) m_entryName = "/";
  DoStat(path);
}

// There is only the one entry, so moving on is an error and not an end of the list.
void posix_dir::self_iterator::Next() {
  if (!HoldsFailure()) SetPendingError(FILE_ERROR(FILE_ERROR_NOT_SUPPORTED, FILE_NOT_SUPPORTED, "Next"));
}

const char* posix_dir::self_iterator::GetNativeName() { return m_entryName.c_str(); }

void posix_dir::self_iterator::StatFile() {
  if (HoldsFailure() || m_statValid) return;
  SetPendingError(FILE_ERROR(FILE_ERROR_NOT_SUPPORTED, FILE_NOT_SUPPORTED, "StatFile"));
}

// ---- posix_dir -----------------------------------------------------------------

posix_dir::posix_dir(std::string path) : m_path(std::move(path)) {}

// Gives back this object's share of the notification node. For the temporary directory in
// DirectoryNotifier::Report, this drops the extra count.
posix_dir::~posix_dir() {
  if (m_notification != nullptr) EnableNotification(nullptr);
}

// An empty path marks a directory that could not be determined, such as the current directory when
// getcwd failed. Methods that need a path stop here with an open error.
bool posix_dir::Unusable(const char* label) {
  if (!m_path.empty()) return false;
  SetPendingError(PlainError(FILE_ERROR_OPEN, MSG_FILE_OPEN_FAILED, label, __LINE__));
  return true;
}

// The GetPath overloads share a contract: on true the path is set and the old pending error is
// cleared, on false an error is pending. Callers may therefore go straight to the system call.
bool posix_dir::GetPath(const unsigned short* name, std::string& out) {
  if (Unusable("GetPath")) return false;
  const std::string native = ConvertToNative(name);
  if (native.empty() && name != nullptr && name[0] != 0) {
    // A name that has no native form must not resolve to the directory itself.
    SetPendingError(FILE_ERROR(FILE_ERROR_OPEN, FILE_OPEN_FAILED, "GetPath"));
    return false;
  }
  out = m_path;
  CombinePath(out, native.c_str());
  ResetPendingError();
  return true;
}

bool posix_dir::GetPath(i_dir::iterator* entry, std::string& out) {
  if (Unusable("GetPath")) return false;
  // Refuses iterators of other directory classes and ones that hold a failure. Only the entry's
  // name is used and joined to this directory's path, so an entry taken from another directory
  // refers to the same name in this one.
  auto* it = dynamic_cast<stat_iterator*>(entry);
  const char* native = (it != nullptr && !it->HoldsFailure()) ? it->GetNativeName() : nullptr;
  if (native == nullptr) {
    SetPendingError(FILE_ERROR(FILE_ERROR_OPEN, FILE_OPEN_FAILED, "GetPath"));
    return false;
  }
  out = m_path;
  CombinePath(out, native);
  ResetPendingError();
  return true;
}

bool posix_dir::GetPath(const file_identifier* entry, std::string& out) {
  if (Unusable("GetPath")) return false;
  // Uses the stored native bytes without conversion, so an identifier without them cannot be
  // opened.
  auto* id = dynamic_cast<const the_identifier*>(entry);
  if (id == nullptr || id->NativeName() == nullptr) {
    SetPendingError(FILE_ERROR(FILE_ERROR_OPEN, FILE_OPEN_FAILED, "GetPath"));
    return false;
  }
  out = m_path;
  CombinePath(out, id->NativeName());
  ResetPendingError();
  return true;
}

// Steps in order: open without truncating, mark close-on-exec, lock, then truncate. Each failure
// returns null with a pending error and closes the descriptor, which also gives up the lock.
posix_file* posix_dir::Open(const std::string& path, int flags, bool shared, int mode) {
  bool truncate = false;
  if (!shared && (flags & O_TRUNC)) {
    // Truncate only once the whole-file lock is held.
    flags &= ~O_TRUNC;
    truncate = true;
  }
  if (WantsWrite(flags) && !g_sigxfszIgnored.exchange(true)) {
    // Writes beyond the size limit fail with EFBIG and count as a full disk.
    signal(SIGXFSZ, SIG_IGN);
  }
  const int fd = ::GetDescriptor(path.c_str(), flags, mode_t(mode));
  if (fd == -1) {
    SetPendingError(POSIX_ERROR(FILE_ERROR_OPEN, FILE_OPEN_FAILED, path.c_str(), nullptr, "Open"));
    return nullptr;
  }
  // Keeps programs that this process starts from inheriting the descriptor.
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    SetPendingError(POSIX_ERROR(FILE_ERROR_OPEN, FILE_OPEN_FAILED, path.c_str(), nullptr, "Open"));
    LinuxExClose(fd);
    return nullptr;
  }
  if (!shared) {
    // Readers take a shared lock and can coexist, while an open for writing takes an exclusive
    // one. It does not wait: a conflict fails the open as access denied, with the lock error as
    // the reason.
    Common::Error lockError = DoLockFileHandle(true, fd, WantsWrite(flags), false, 0, 0);
    if (!lockError.IsEmpty()) {
      Common::Error error = FILE_ERROR(FILE_ERROR_ACCESS_DENIED, FILE_ACCESS_DENIED, "Open");
      error.AddReason(lockError);
      SetPendingError(error);
      LinuxExClose(fd);
      return nullptr;
    }
  }
  // The object now owns the descriptor, so later failures delete it and do not close the
  // descriptor themselves. Only when the allocation fails must it be closed here.
  auto* file = new (std::nothrow) posix_file(fd, shared);
  if (file == nullptr) {
    SetPendingError(FILE_ERROR(FILE_ERROR_NO_MEMORY, FILE_NO_MEMORY, "Open"));
    LinuxExClose(fd);
    return nullptr;
  }
  if (truncate) {
    file->Truncate(0);
    if (file->HoldsFailure()) {
      Common::Error error = POSIX_ERROR(FILE_ERROR_OPEN, FILE_OPEN_FAILED, path.c_str(), nullptr, "Open");
      error.AddReason(TakeFileError(*file));
      SetPendingError(error);
      delete file;
      return nullptr;
    }
  }
  ResetPendingError();
  return file;
}

// One body for the three ways to name an entry; the argument type selects the GetPath overload.
// The mode can be 0 because no caller passes O_CREAT.
template <class Entry>
posix_file* posix_dir::OpenEntry(Entry entry, int flags, bool shared) {
  std::string path;
  if (!GetPath(entry, path)) return nullptr;
  return Open(path, flags, shared, 0);
}

ri_file* posix_dir::OpenI(const unsigned short* name, bool shared) { return OpenEntry(name, O_RDONLY, shared); }
ri_file* posix_dir::OpenI(i_dir::iterator* entry, bool shared) { return OpenEntry(entry, O_RDONLY, shared); }
ri_file* posix_dir::OpenI(const file_identifier* entry, bool shared) { return OpenEntry(entry, O_RDONLY, shared); }
// As with OpenI and OpenIO, the file must exist and keeps its content. Creating and emptying are
// left to Create.
ro_file* posix_dir::OpenO(const unsigned short* name, bool shared) { return OpenEntry(name, O_WRONLY, shared); }
ro_file* posix_dir::OpenO(i_dir::iterator* entry, bool shared) { return OpenEntry(entry, O_WRONLY, shared); }
ro_file* posix_dir::OpenO(const file_identifier* entry, bool shared) { return OpenEntry(entry, O_WRONLY, shared); }
rio_file* posix_dir::OpenIO(const unsigned short* name, bool shared) { return OpenEntry(name, O_RDWR, shared); }
rio_file* posix_dir::OpenIO(i_dir::iterator* entry, bool shared) { return OpenEntry(entry, O_RDWR, shared); }
rio_file* posix_dir::OpenIO(const file_identifier* entry, bool shared) { return OpenEntry(entry, O_RDWR, shared); }

// Empties a file that already exists. The rights apply only to a newly made file, and the process
// umask is taken off them.
rio_file* posix_dir::Create(const unsigned short* name, bool shared, const access_rights* rights) {
  const int mode = rights ? int(rights->mode) : 0644;
  posix_file* file = nullptr;
  std::string path;
  if (GetPath(name, path)) file = Open(path, O_RDWR | O_CREAT | O_TRUNC, shared, mode);
  // Only a plain open failure is wrapped as a create error. Access denied by a lock and lack of
  // memory keep their own codes, so callers can tell them apart.
  if (file == nullptr && PendingError().GetCode() == FILE_ERROR_OPEN) {
    Common::Error error = FILE_ERROR(FILE_ERROR_CREATE, FILE_CREATE_FAILED, "Create");
    error.AddReason(PendingError());
    SetPendingError(error);
  }
  return file;
}

// Builds only the path and does not touch the disk. A directory that does not exist is noticed by
// the first operation that uses it.
template <class Entry>
posix_dir* posix_dir::OpenDirEntry(Entry entry) {
  std::string path;
  if (!GetPath(entry, path)) return nullptr;
  return new (std::nothrow) posix_dir(path);
}

posix_dir* posix_dir::OpenDir(const unsigned short* name) { return OpenDirEntry(name); }
posix_dir* posix_dir::OpenDir(i_dir::iterator* entry) { return OpenDirEntry(entry); }
posix_dir* posix_dir::OpenDir(const file_identifier* entry) { return OpenDirEntry(entry); }

// Splits at the last slash: for "a/b/c" it opens "a/b/" and moves the caller's pointer to "c".
// Without a slash it opens this directory through "." and leaves the pointer alone, as it does
// when opening fails.
posix_dir* posix_dir::OpenParentDir(const unsigned short** path) {
  const unsigned short* text = *path;
  const unsigned short* slash = nullptr;
  for (const unsigned short* p = text; p && *p; ++p)
    if (*p == '/') slash = p;
  if (slash == nullptr) return OpenDir(kDot);
  Common::UString parent(text, slash + 1);
  posix_dir* directory = OpenDir(parent.c_str());
  if (directory != nullptr) *path = slash + 1;
  return directory;
}

rio_dir* posix_dir::OpenSpecialDir(uint32_t kind) {
  const char* path = nullptr;
  switch (kind) {
    case SPECIAL_DIR_VAR_LIB: path = "/var/lib"; break;
    case SPECIAL_DIR_TMP: path = "/tmp"; break;
    case SPECIAL_DIR_VAR_LOG: path = "/var/log"; break;
    case SPECIAL_DIR_HOME:
    case SPECIAL_DIR_HOME_2:
      // HOME comes from the environment, so an unset or relative value is refused. A relative one
      // would depend on the working directory.
      path = std::getenv("HOME");
      if (path == nullptr || path[0] != '/') {
        SetPendingError(FILE_ERROR(FILE_ERROR_OPEN, FILE_OPEN_FAILED, "OpenSpecialDir"));
        return nullptr;
      }
      break;
    default:
      SetPendingError(FILE_ERROR(FILE_ERROR_NOT_SUPPORTED, FILE_NOT_SUPPORTED, "OpenSpecialDir"));
      return nullptr;
  }
  return new (std::nothrow) posix_dir(path);
}

posix_dir::iterator* posix_dir::NewIterator(const std::string& path, DIR* stream) {
  return new (std::nothrow) iterator(path, stream);
}

posix_dir::self_iterator* posix_dir::NewSelfIterator(const std::string& path) {
  return new (std::nothrow) self_iterator(path);
}

i_dir::iterator* posix_dir::GetIterator() {
  if (Unusable("GetIterator")) return nullptr;
  DIR* stream = opendir(m_path.c_str());
  if (stream == nullptr) {
    SetPendingError(POSIX_ERROR(FILE_ERROR_OPEN, FILE_OPEN_FAILED, m_path.c_str(), nullptr, "GetIterator"));
    return nullptr;
  }
  // From here the iterator owns the stream, so it is closed here only when none could be made. An
  // empty directory still gives an iterator, one that holds the end error itself.
  iterator* it = NewIterator(m_path, stream);
  if (it == nullptr) {
    closedir(stream);
    SetPendingError(FILE_ERROR(FILE_ERROR_NO_MEMORY, FILE_NO_MEMORY, "GetIterator"));
    return nullptr;
  }
  ResetPendingError();
  return it;
}

// Moves the self iterator's stat result into the directory.
i_dir::iterator* posix_dir::AdoptSelfIterator(self_iterator* it, const char* label) {
  if (it == nullptr) {
    SetPendingError(PlainError(FILE_ERROR_NO_MEMORY, MSG_FILE_NO_MEMORY, label, __LINE__));
    return nullptr;
  }
  // Moves the iterator's result over, which also clears an older error of the directory when the
  // lstat succeeded. A failed iterator is deleted, so the caller gets either a usable one to own
  // or null.
  SetPendingError(TakeFileError(*it));
  if (HoldsFailure()) {
    delete it;
    return nullptr;
  }
  return it;
}

i_dir::iterator* posix_dir::GetIterator(const unsigned short* name) {
  std::string path;
  if (!GetPath(name, path) || path.empty()) {
    SetPendingError(FILE_ERROR(FILE_ERROR_OPEN, FILE_OPEN_FAILED, "GetIterator"));
    return nullptr;
  }
  return AdoptSelfIterator(NewSelfIterator(path), "GetIterator");
}

i_dir::iterator* posix_dir::GetIterator(const file_identifier* entry) {
  if (Unusable("GetIterator")) return nullptr;
  auto* id = dynamic_cast<const the_identifier*>(entry);
  if (id == nullptr || id->NativeName() == nullptr) {
    SetPendingError(FILE_ERROR(FILE_ERROR_OPEN, FILE_OPEN_FAILED, "GetIterator"));
    return nullptr;
  }
  return AdoptSelfIterator(NewSelfIterator(WithSlash(m_path) + id->NativeName()), "GetIterator");
}

i_dir::iterator* posix_dir::GetSelfIterator() {
  if (Unusable("GetSelfIterator")) return nullptr;
  return AdoptSelfIterator(NewSelfIterator(m_path), "GetSelfIterator");
}

const unsigned short* posix_dir::GetDirPath() {
  // Converted on the first call and kept, so later calls return the same buffer.
  if (m_displayPath.empty()) m_displayPath = ConvertFromNative(WithSlash(m_path).c_str());
  return m_displayPath.c_str();
}

// Returns 0 for the same path, 1 when the other directory lies below this one and 2 for anything
// else, including a parent. It compares text only, so links are not resolved.
uint8_t posix_dir::CompareDir(const i_dir* other) {
  if (other == nullptr) return 2;
  if (other == this) return 0;
  auto* dir = dynamic_cast<const posix_dir*>(other);
  if (dir == nullptr) return 2;
  const std::string& a = m_path;
  const std::string& b = dir->m_path;
  const size_t n = a.size();
  const size_t m = b.size();
  // A prefix counts only at a component boundary. "/a/b" against "/a/b/c" gives 1, but against
  // "/a/bc" gives 2 because the next character is no slash. For the root the prefix itself ends in
  // a slash.
  if (m >= n && b.compare(0, n, a) == 0 && (m == n || n == 0 || b[n - 1] == '/' || b[n] == '/')) return m == n ? 0 : 1;
  return 2;
}

// Orders by the native bytes, so case matters and no locale is involved. Null, foreign and empty
// identifiers all compare as an empty name.
int posix_dir::CompareIdentifiers(const file_identifier* a, const file_identifier* b) {
  auto* x = dynamic_cast<const the_identifier*>(a);
  auto* y = dynamic_cast<const the_identifier*>(b);
  const char* nx = x && x->NativeName() ? x->NativeName() : "";
  const char* ny = y && y->NativeName() ? y->NativeName() : "";
  return std::strcmp(nx, ny);
}

uint32_t posix_dir::GetCapabilities() { return 131; }

void posix_dir::GetDriveSize(uint64_t& total, uint64_t& free, uint64_t& available) {
  // Zeroed first, so the caller does not read leftover values after a failure.
  total = free = available = 0;
  if (Unusable("GetDriveSize")) return;
  struct statfs fs;
  if (statfs(m_path.c_str(), &fs) != 0) {
    SetPendingError(POSIX_ERROR(FILE_ERROR_READ, FILE_READ_FAILED, m_path.c_str(), nullptr, "GetDriveSize"));
    return;
  }
  if (fs.f_bsize == 0) {
    errno = 0;
    Common::Error error = POSIX_ERROR(FILE_ERROR_READ, FILE_READ_FAILED, m_path.c_str(), nullptr, "GetDriveSize");
    error.AddReason(Common::Error());  // no errno node: the call itself succeeded
    SetPendingError(error);
    return;
  }
  ResetPendingError();
  // The counts are in blocks: 1000 blocks of 4096 bytes are 4096000 bytes. The free size includes
  // blocks reserved for the superuser, while the available size leaves them out.
  const uint64_t block = uint64_t(fs.f_bsize);
  total = block * fs.f_blocks;
  free = block * fs.f_bfree;
  available = block * fs.f_bavail;
}

bool posix_dir::IsSeparator(unsigned short c) { return c == '/'; }

unsigned short posix_dir::GetSeparator() { return '/'; }

bool posix_dir::IsCaseSensitive() { return true; }

// The requests that concern a directory or an entry named in it. As in posix_file::IOCTL, the code
// selects the structure and unknown codes go to the base class.
void posix_dir::IOCTL(void* request) {
  const uint64_t code = static_cast<file_request*>(request)->code;
  if (code == FileRequestCode("STME")) {
    auto* r = static_cast<posix_stme_request*>(request);
    std::string path;
    if (!GetPath(r->name, path)) return;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      SetPendingError(POSIX_ERROR(FILE_ERROR_READ, FILE_READ_FAILED, path.c_str(), nullptr, "IOCTL"));
      return;
    }
    if (S_ISLNK(st.st_mode)) {
      SetPendingError(FILE_ERROR(FILE_ERROR_NOT_SUPPORTED, FILE_NOT_SUPPORTED, "IOCTL"));
      return;
    }
    const struct timeval a = ToTimeval(r->accessTime);
    const struct timeval m = ToTimeval(r->modificationTime);
    // ToTimeval yields microseconds while utimensat wants nanoseconds, hence the factor of 1000.
    // The access time comes first.
    const struct timespec times[2] = {{a.tv_sec, a.tv_usec * 1000}, {m.tv_sec, m.tv_usec * 1000}};
    // Not through a link that may have replaced the entry since lstat.
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      SetPendingError(FILE_ERROR(FILE_ERROR_WRITE, FILE_WRITE_FAILED, "IOCTL"));
      return;
    }
    ResetPendingError();
  } else if (code == FileRequestCode("GFST")) {
    auto* r = static_cast<posix_gfst_request*>(request);
    if (Unusable("IOCTL")) return;
    const std::string path = WithSlashUnlessRoot(m_path);
    struct statfs fs;
    if (statfs(path.c_str(), &fs) != 0) {
      SetPendingError(POSIX_ERROR(FILE_ERROR_NOT_SUPPORTED, FILE_NOT_SUPPORTED, path.c_str(), nullptr, "IOCTL"));
      return;
    }
    const char* name = FileSystemName(long(fs.f_type));
    size_t i = 0;
    // Stops one unit early to leave room for the NUL, so a longer name is cut. The cast to
    // unsigned char is needed because toupper is undefined for negative values.
    for (; name[i] != 0 && i + 1 < sizeof r->type / sizeof r->type[0]; ++i)
      r->type[i] = static_cast<unsigned short>(std::toupper(static_cast<unsigned char>(name[i])));
    r->type[i] = 0;
  } else if (code == FileRequestCode("GSYP")) {
    auto* r = static_cast<posix_gsyp_request*>(request);
    if (Unusable("IOCTL")) return;
    // Finds the device even for a directory that does not exist yet, by trying its parents up to
    // the root. The path returned is still the directory's own.
    std::string p = WithSlashUnlessRoot(m_path);
    for (;;) {
      struct stat st;
      if (stat(p.c_str(), &st) == 0) {
        r->major = major(st.st_dev);
        r->minor = minor(st.st_dev);
        r->path = GetDirPath();
        ResetPendingError();
        return;
      }
      if ((errno != ENOENT && errno != ENOTDIR) || p.size() < 3) break;
      // Starts the search before the closing slash and the character in front of it. "/a/b/c/"
      // becomes "/a/b/", and "/a/" becomes "/", where the length test ends the walk.
      const size_t slash = p.rfind('/', p.size() - 3);
      if (slash == std::string::npos) break;
      p.resize(slash + 1);
    }
    SetPendingError(FILE_ERROR(FILE_ERROR_NOT_SUPPORTED, FILE_NOT_SUPPORTED, "IOCTL"));
  } else if (code == FileRequestCode("BKUP")) {
    auto* r = static_cast<BackupIoctlRequest*>(request);
    SetPendingError(PosixBackupFile(*this, r->name, *r));
  } else if (code == FileRequestCode("RSTR")) {
    auto* r = static_cast<BackupIoctlRequest*>(request);
    SetPendingError(PosixRestoreFile(*this, r->name, *r));
  } else {
    i_dir::IOCTL(request);
  }
}

void posix_dir::Remove(const unsigned short* name) {
  std::string path;
  if (!GetPath(name, path)) {
    SetPendingError(FILE_ERROR(FILE_ERROR_DELETE, FILE_DELETE_FAILED, "Remove"));
    return;
  }
  // Removes a link itself and not its target. Directories are refused and need RemoveDir.
  if (unlink(path.c_str()) != 0) {
    SetPendingError(POSIX_ERROR(FILE_ERROR_DELETE, FILE_DELETE_FAILED, path.c_str(), nullptr, "Remove"));
    return;
  }
  ResetPendingError();
}

void posix_dir::Rename(const unsigned short* from, const unsigned short* to) {
  std::string fromPath, toPath;
  if (!GetPath(from, fromPath) || !GetPath(to, toPath)) {
    SetPendingError(FILE_ERROR(FILE_ERROR_RENAME, FILE_RENAME_FAILED, "Rename"));
    return;
  }
  // Replaces an existing target in one step. It fails when the two paths are on different file
  // systems, since rename copies nothing.
  if (rename(fromPath.c_str(), toPath.c_str()) != 0) {
    SetPendingError(POSIX_ERROR(FILE_ERROR_RENAME, FILE_RENAME_FAILED, fromPath.c_str(), toPath.c_str(), "Rename"));
    return;
  }
  ResetPendingError();
}

void posix_dir::CreateHardLink(const unsigned short* link, const unsigned short* existing) {
  std::string linkPath, existingPath;
  if (!GetPath(link, linkPath) || !GetPath(existing, existingPath)) {
    SetPendingError(FILE_ERROR(FILE_ERROR_CREATE, FILE_CREATE_FAILED, "CreateHardLink"));
    return;
  }
  // The system call takes the existing file first, the reverse of this method's order.
  if (::link(existingPath.c_str(), linkPath.c_str()) != 0) {
    SetPendingError(
        POSIX_ERROR(FILE_ERROR_CREATE, FILE_CREATE_FAILED, linkPath.c_str(), existingPath.c_str(), "CreateHardLink"));
    return;
  }
  ResetPendingError();
}

void posix_dir::CreateSymLink(const unsigned short* link, const unsigned short* target) {
  std::string linkPath;
  // The target is stored as text and not joined to this directory's path. It may be relative, in
  // which case it is resolved from the link's location, and it need not exist.
  const std::string targetText = ConvertToNative(target);
  if (!GetPath(link, linkPath) || targetText.empty()) {
    SetPendingError(FILE_ERROR(FILE_ERROR_CREATE, FILE_CREATE_FAILED, "CreateSymLink"));
    return;
  }
  if (symlink(targetText.c_str(), linkPath.c_str()) != 0) {
    SetPendingError(
        POSIX_ERROR(FILE_ERROR_CREATE, FILE_CREATE_FAILED, linkPath.c_str(), targetText.c_str(), "CreateSymLink"));
    return;
  }
  ResetPendingError();
}

void posix_dir::CreateDir(const unsigned short* name, const access_rights* rights) {
  std::string path;
  if (!GetPath(name, path)) {
    SetPendingError(FILE_ERROR(FILE_ERROR_CREATE, FILE_CREATE_FAILED, "CreateDir"));
    return;
  }
  // The umask is taken off the mode, so SetUnixPermissions is needed when the exact bits matter.
  if (mkdir(path.c_str(), rights ? mode_t(rights->mode) : 0755) != 0) {
    SetPendingError(POSIX_ERROR(FILE_ERROR_CREATE, FILE_CREATE_FAILED, path.c_str(), nullptr, "CreateDir"));
    return;
  }
  ResetPendingError();
}

void posix_dir::RemoveDir(const unsigned short* name) {
  std::string path;
  if (!GetPath(name, path)) {
    SetPendingError(FILE_ERROR(FILE_ERROR_DELETE, FILE_DELETE_FAILED, "RemoveDir"));
    return;
  }
  // Succeeds only for an empty directory; nothing is deleted recursively.
  if (rmdir(path.c_str()) != 0) {
    SetPendingError(POSIX_ERROR(FILE_ERROR_DELETE, FILE_DELETE_FAILED, path.c_str(), nullptr, "RemoveDir"));
    return;
  }
  ResetPendingError();
}

void posix_dir::SetAccessRights(const unsigned short* name, const access_rights* rights) {
  if (rights == nullptr) {
    AssertFailed("Access", kSource, __LINE__);
    return;
  }
  SetUnixPermissions(name, rights->mode);
}

void posix_dir::SetUnixPermissions(const unsigned short* name, uint32_t mode) {
  std::string path;
  if (!GetPath(name, path)) {
    SetPendingError(FILE_ERROR(FILE_ERROR_OPEN, FILE_OPEN_FAILED, "SetUnixPermissions"));
    return;
  }
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    SetPendingError(POSIX_ERROR(FILE_ERROR_READ, FILE_READ_FAILED, path.c_str(), nullptr, "SetUnixPermissions"));
    return;
  }
  if (S_ISLNK(st.st_mode)) {
    SetPendingError(FILE_ERROR(FILE_ERROR_NOT_SUPPORTED, FILE_NOT_SUPPORTED, "SetUnixPermissions"));
    return;
  }
  // Not through a link that may have replaced the entry since lstat (EOPNOTSUPP then).
  if (fchmodat(AT_FDCWD, path.c_str(), mode_t(mode), AT_SYMLINK_NOFOLLOW) != 0) {
    SetPendingError(
        POSIX_ERROR(FILE_ERROR_ACCESS_DENIED, FILE_ACCESS_DENIED, path.c_str(), nullptr, "SetUnixPermissions"));
    return;
  }
  ResetPendingError();
}

void posix_dir::SetUnixOwner(const unsigned short* name, uint32_t uid, uint32_t gid) {
  std::string path;
  if (!GetPath(name, path)) {
    SetPendingError(FILE_ERROR(FILE_ERROR_OPEN, FILE_OPEN_FAILED, "SetUnixOwner"));
    return;
  }
  // Changes a link itself, not its target. An id of 0xFFFFFFFF leaves that owner or group as it
  // is. The change may clear the set-user-ID and set-group-ID bits, so set the permissions after
  // the owner.
  if (lchown(path.c_str(), uid_t(uid), gid_t(gid)) != 0) {
    SetPendingError(POSIX_ERROR(FILE_ERROR_ACCESS_DENIED, FILE_ACCESS_DENIED, path.c_str(), nullptr, "SetUnixOwner"));
    return;
  }
  ResetPendingError();
}

void posix_dir::CreateDeviceNode(const unsigned short* name, uint32_t type, uint32_t mode, uint32_t major,
                                 uint32_t minor) {
  // Indexed by the FILE_TYPE_ value, so the order must match those constants. The check against
  // FILE_TYPE_SOCKET keeps the index inside the table.
  static const mode_t kTypes[] = {S_IFREG, S_IFCHR, S_IFBLK, S_IFIFO, S_IFSOCK};
  std::string path;
  if (!GetPath(name, path) || type > FILE_TYPE_SOCKET) {
    SetPendingError(FILE_ERROR(FILE_ERROR_CREATE, FILE_CREATE_FAILED, "CreateDeviceNode"));
    return;
  }
  // Type bits in the given mode are dropped in favour of the type argument, so a full mode as
  // GetUnixMode returns it can be passed. For mode 0100644 and type 1 the result is S_IFCHR with
  // 0644.
  const mode_t nodeMode = (mode_t(mode) & ~mode_t(S_IFMT)) | kTypes[type];
  if (mknod(path.c_str(), nodeMode, makedev(major, minor)) != 0) {
    SetPendingError(POSIX_ERROR(FILE_ERROR_CREATE, FILE_CREATE_FAILED, path.c_str(), nullptr, "CreateDeviceNode"));
    return;
  }
  ResetPendingError();
}

// ---- working directory ---------------------------------------------------------

namespace {

// Empty when getcwd fails even with a larger buffer.
std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    // Linux can return a text without a leading slash when the working directory is outside the
    // process's root, and that is no usable path. A buffer that is too small is doubled, from 4096
    // bytes up to 1 MiB.
    if (getcwd(buffer.data(), buffer.size()) != nullptr && buffer[0] == '/') return buffer.data();
    if (errno != ERANGE || buffer.size() >= (size_t(1) << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

posix_dir* OpenCurrentDir() {
  // Determined on the first call and kept, so a later chdir does not change the result. If it
  // could not be determined, the returned directory has an empty path and its operations fail.
  static const std::string path = CurrentDirectory();
  return new posix_dir(path);
}

// ---- directory notification ------------------------------------------------------

// One per registered directory object. The path is copied so that polling
// never reaches through a directory that was destroyed during a report.
struct posix_dir::NotificationNode {
  posix_dir* directory;
  std::string path;
  DirectoryListener* listener;  // holds one reference
  int64_t lastSeconds;
  int64_t lastNanoseconds;  // -1 with seconds 0: never polled; -2: the last stat failed
  // False from a reported change until the directory is re-armed, so a listener hears of one
  // change at a time.
  bool inRing;
  int32_t count;  // 1 for the directory, one more while a report runs
  // Both links are null outside the ring. A single node points to itself.
  NotificationNode* next;
  NotificationNode* previous;
};

// The process-wide polling ring and its thread. Everything here is static
// storage without constructors, so a process that never registers a
// directory pays nothing and never has the thread.
class DirectoryNotifier {
 public:
  using Node = posix_dir::NotificationNode;

  static void Enable(posix_dir& directory, DirectoryListener* listener);
  static void Disable(posix_dir& directory);
  static void Resume(posix_dir& directory);
  static void Teardown();
  static void SetWaitHook(NotificationWaitHook hook) { waitHook.store(hook); }

 private:
  static void Insert(Node* node);
  static void Remove(Node* node);
  static void* ThreadMain(void*);
  static void Poll();
  static void Report(Node* node);
  static void WaitForNext();
  static void BeforeFork();
  static void AfterForkInParent();
  static void AfterForkInChild();

  // Guards the ring, the nodes, each directory's m_notification and the thread state. It is not
  // recursive, so no listener may be called or released while it is held.
  static pthread_mutex_t mutex;
  // Wakes the thread when the ring gets its first node and when it has to stop. It also serves as
  // the pause between two polls.
  static pthread_cond_t condition;
  static Node* CurrentNotification;  // polled next; null when the ring is empty
  static uint32_t NotificationCount;
  static pthread_t thread;
  static bool threadRunning;
  // Fork handlers cannot be unregistered, so they must be installed only once per process.
  static bool forkHandlersInstalled;
  static bool stop;
  static std::atomic<NotificationWaitHook> waitHook;
};

pthread_mutex_t DirectoryNotifier::mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t DirectoryNotifier::condition = PTHREAD_COND_INITIALIZER;
posix_dir::NotificationNode* DirectoryNotifier::CurrentNotification = nullptr;
uint32_t DirectoryNotifier::NotificationCount = 0;
pthread_t DirectoryNotifier::thread;
bool DirectoryNotifier::threadRunning = false;
bool DirectoryNotifier::forkHandlersInstalled = false;
bool DirectoryNotifier::stop = false;
std::atomic<NotificationWaitHook> DirectoryNotifier::waitHook{nullptr};

void SetNotificationWaitHookForTesting(NotificationWaitHook hook) { DirectoryNotifier::SetWaitHook(hook); }

// New nodes go behind all others in the polling order: the thread walks
// from a node to its predecessor.
void DirectoryNotifier::Insert(Node* node) {
  // Makes a second Enable or Resume on a node already in the ring do nothing instead of linking it
  // twice.
  if (node->inRing) return;
  node->inRing = true;
  ++NotificationCount;
  if (CurrentNotification == nullptr) {
    node->next = node->previous = node;
    CurrentNotification = node;
    // Only an empty ring has the thread waiting without a time limit. Otherwise it wakes by itself
    // after its pause and reaches the new node in turn.
    pthread_cond_signal(&condition);
    return;
  }
  // With A current, inserting B and then C gives A the predecessor B, B the predecessor C and C
  // the predecessor A, so the polling order is A, B, C.
  Node* current = CurrentNotification;
  node->previous = current;
  node->next = current->next;
  current->next->previous = node;
  current->next = node;
}

void DirectoryNotifier::Remove(Node* node) {
  if (!node->inRing) return;
  node->inRing = false;
  --NotificationCount;
  if (node->next == node) {
    CurrentNotification = nullptr;
  } else {
    node->previous->next = node->next;
    node->next->previous = node->previous;
    // The walk goes on with the node it would have reached next.
    if (CurrentNotification == node) CurrentNotification = node->previous;
  }
  node->next = node->previous = nullptr;
}

void DirectoryNotifier::Enable(posix_dir& directory, DirectoryListener* listener) {
  DirectoryListener* released = nullptr;
  pthread_mutex_lock(&mutex);
  Node* node = directory.m_notification;
  if (node != nullptr) {
    // The new reference is taken before the old one is released, so passing the same listener
    // again cannot destroy it in between.
    listener->AddRef();
    released = node->listener;
    node->listener = listener;
  } else {
    // The thread is started before the node exists, so a failure leaves nothing to undo. The new
    // thread blocks on the mutex until the node is in the ring.
    if (!threadRunning) {
      if (!forkHandlersInstalled)
        forkHandlersInstalled = pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;
      if (pthread_create(&thread, nullptr, ThreadMain, nullptr) != 0) {
        pthread_mutex_unlock(&mutex);
        directory.SetPendingError(FILE_ERROR(FILE_ERROR_OPEN, FILE_OPEN_FAILED, "EnableNotification"));
        return;
      }
      threadRunning = true;
    }
    // The count of 1 belongs to the directory. The times 0 and -1 make the first poll only record
    // the modification time, so registering does not itself cause a report.
    node = new Node{&directory, directory.m_path, listener, 0, -1, false, 1, nullptr, nullptr};
    directory.m_notification = node;
    listener->AddRef();
  }
  // Also re-arms a directory that was already registered but left the ring after a report.
  Insert(node);
  pthread_mutex_unlock(&mutex);
  // Outside the lock: the last release may call back into the notifier.
  if (released != nullptr) released->Release();
  directory.ResetPendingError();
}

void DirectoryNotifier::Disable(posix_dir& directory) {
  DirectoryListener* released = nullptr;
  Node* freed = nullptr;
  pthread_mutex_lock(&mutex);
  Node* node = directory.m_notification;
  // While a report runs, the count is 2 and the node survives the first of the two releases.
  // Whichever directory object lets go last unlinks and frees it.
  if (node != nullptr && --node->count == 0) {
    Remove(node);
    released = node->listener;
    freed = node;
  }
  directory.m_notification = nullptr;
  pthread_mutex_unlock(&mutex);
  // Done after unlocking, because the last release can run code that calls the notifier again and
  // would then wait for the mutex for ever.
  if (released != nullptr) released->Release();
  delete freed;
  directory.ResetPendingError();
}

// Does nothing for a directory that is not registered. A listener can call it on the directory it
// was handed, since that object shares the node.
void DirectoryNotifier::Resume(posix_dir& directory) {
  pthread_mutex_lock(&mutex);
  if (directory.m_notification != nullptr) Insert(directory.m_notification);
  pthread_mutex_unlock(&mutex);
}

// Holds the mutex except while waiting and while a listener runs. After each wake-up both
// conditions are tested again, so a spurious one does no harm.
void* DirectoryNotifier::ThreadMain(void*) {
  pthread_mutex_lock(&mutex);
  while (!stop) {
    if (CurrentNotification == nullptr) {
      pthread_cond_wait(&condition, &mutex);
      continue;
    }
    Poll();
  }
  pthread_mutex_unlock(&mutex);
  return nullptr;
}

// One step of the walk, under the mutex; returns with it held.
void DirectoryNotifier::Poll() {
  Node* node = CurrentNotification;
  // Moves on before the node is examined, because a report takes it out of the ring. With a single
  // node the predecessor is the node itself.
  CurrentNotification = node->previous;
  struct stat st;
  int64_t seconds = 0;
  // A failed stat is stored as 0 and -2, which differs from the never-polled mark 0 and -1. A
  // directory that vanishes or comes back is therefore reported as a change, but one that stays
  // missing is not reported again.
  int64_t nanoseconds = -2;
  if (stat(node->path.c_str(), &st) == 0) {
    seconds = int64_t(st.st_mtim.tv_sec);
    nanoseconds = int64_t(st.st_mtim.tv_nsec);
  }
  if (seconds != node->lastSeconds || nanoseconds != node->lastNanoseconds) {
    const bool neverPolled = node->lastSeconds == 0 && node->lastNanoseconds == -1;
    node->lastSeconds = seconds;
    node->lastNanoseconds = nanoseconds;
    if (!neverPolled) {
      Report(node);
      // With an empty ring the thread goes back to its untimed wait. After a stop it must not
      // pause, since the signal may have come while the listener was running and would be missed.
      if (stop || CurrentNotification == nullptr) return;
    }
  }
  WaitForNext();
}

// A change: the node leaves the ring until re-armed, and the listener hears
// of it through a directory object that shares the node, without the lock.
void DirectoryNotifier::Report(Node* node) {
  Remove(node);
  // Keeps the node alive if the registered directory is disabled or destroyed while the listener
  // runs.
  ++node->count;
  DirectoryListener* listener = node->listener;
  // A separate reference, because the listener may be replaced during the call and the node's own
  // reference released.
  listener->AddRef();
  const std::string path = node->path;
  pthread_mutex_unlock(&mutex);
  {
    posix_dir directory(path);
    // Sharing the node lets the listener re-arm or cancel the registration through the object it
    // is given.
    directory.m_notification = node;
    try {
      listener->OnDirectoryChanged(&directory);
    } catch (...) {
      // Nothing may leave the thread's entry point.
      AssertFailed("!\"OnDirectoryChanged threw\"", kSource, __LINE__);
    }
    listener->Release();
  }  // its destructor gives back the added count and frees an orphaned node
  // Taken again only after the block, because the destructor of the temporary directory locks the
  // mutex itself.
  pthread_mutex_lock(&mutex);
}

void DirectoryNotifier::WaitForNext() {
  const uint32_t count = NotificationCount == 0 ? 1 : NotificationCount;
  // Spreads one round over about a second: 1 directory waits 1000 ms and 4 wait 250 ms each. The
  // floor of 100 ms limits the load, so with 20 directories a round takes about 2 s.
  int64_t wait = std::max<int64_t>(1000 / count, 100);
  if (NotificationWaitHook hook = waitHook.load()) wait = hook(wait);
  struct timeval now;
  gettimeofday(&now, nullptr);
  // The wait takes an absolute time on the system clock, the one gettimeofday reads. At 5 s and
  // 900000 us, a wait of 250 gives 6150 ms, so 6 s and 150000000 ns.
  const int64_t deadline = int64_t(now.tv_sec) * 1000 + now.tv_usec / 1000 + wait;
  struct timespec until;
  until.tv_sec = time_t(deadline / 1000);
  until.tv_nsec = long(deadline % 1000) * 1000000;
  // Releases the mutex meanwhile, so directories can be registered and removed. The result is not
  // needed: an early wake-up only makes the next poll come sooner.
  pthread_cond_timedwait(&condition, &mutex, &until);
}

void DirectoryNotifier::Teardown() {
  pthread_mutex_lock(&mutex);
  if (!threadRunning) {
    pthread_mutex_unlock(&mutex);
    return;
  }
  // Directories should have been unregistered by now. One that is left is asserted, but the thread
  // is stopped all the same.
  if (CurrentNotification != nullptr) AssertFailed("CurrentNotification == 0", kSource, __LINE__);
  if (NotificationCount != 0) AssertFailed("NotificationCount == 0", kSource, __LINE__);
  stop = true;
  threadRunning = false;
  const pthread_t running = thread;
  pthread_cond_signal(&condition);
  // Unlocked before the join, because the thread needs the mutex to see the stop flag. If a
  // listener is running, the join waits until it returns.
  pthread_mutex_unlock(&mutex);
  const int res = pthread_join(running, nullptr);
  if (res != 0) AssertFailed("!res", kSource, __LINE__);
}

// A child of fork has no polling thread. The lock is held across the fork so
// that the child gets the ring in a consistent state and a lock it can take;
// its exit teardown then has nothing to stop.
void DirectoryNotifier::BeforeFork() { pthread_mutex_lock(&mutex); }

void DirectoryNotifier::AfterForkInParent() { pthread_mutex_unlock(&mutex); }

void DirectoryNotifier::AfterForkInChild() {
  // Only the thread that called fork exists in the child. With the flag cleared, the next new
  // registration there starts a polling thread of its own.
  threadRunning = false;
  pthread_cond_init(&condition, nullptr);  // no thread of the parent waits on it here
  pthread_mutex_unlock(&mutex);
}

namespace {

// Stops the polling thread at exit, when it runs.
struct NotificationTeardown {
  // Runs with the static destructors, so the thread is joined before the process ends.
  ~NotificationTeardown() { DirectoryNotifier::Teardown(); }
} g_notificationTeardown;

}  // namespace

// A null listener cancels the registration, and calling it again for an unregistered directory has
// no effect on the ring.
void posix_dir::EnableNotification(DirectoryListener* listener) {
  if (listener == nullptr)
    DirectoryNotifier::Disable(*this);
  else
    DirectoryNotifier::Enable(*this, listener);
}

// Needed after each report, since the node left the ring before the listener was called. A change
// made in the meantime is still noticed, because the next poll compares with the time stored at
// the report.
void posix_dir::ResumeNotification() { DirectoryNotifier::Resume(*this); }

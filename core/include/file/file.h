// File-object interfaces: streams, sized and random-access files.
//
// Objects never throw and never return error codes. A failed operation stores
// its error as the object's pending error; stream operations do nothing while
// a failure is pending, so a sequence of calls can be checked once at its end.
// Take the error out with TakeFileError.
#pragma once

#include <cstdint>

#include "core/common/error.h"

// Module 0x4: errors of file objects and archives.
enum FileErrorCode : uint32_t {
  FILE_ERROR_READ = 0x40001,         // read failed
  FILE_ERROR_END_OF_FILE = 0x40002,  // short read, end of a listing
  FILE_ERROR_WRITE = 0x40003,        // write failed
  FILE_ERROR_DISK_FULL = 0x40004,    // short write
  FILE_ERROR_SEEK = 0x40005,
  FILE_ERROR_NO_MEMORY = 0x40006,
  FILE_ERROR_OPEN = 0x40007,
  FILE_ERROR_DELETE = 0x40008,
  FILE_ERROR_RENAME = 0x40009,
  FILE_ERROR_CREATE = 0x4000a,
  FILE_ERROR_NOT_READY = 0x4000b,
  FILE_ERROR_READ_ONLY = 0x4000c,
  FILE_ERROR_CORRUPTED = 0x4000d,
  FILE_ERROR_NOT_SUPPORTED = 0x4000e,
  FILE_ERROR_CANCELLED = 0x4000f,
  FILE_ERROR_DEVICE_BUSY = 0x40010,
  FILE_ERROR_NOT_FOUND = 0x40011,
  FILE_ERROR_NOT_LAST_VOLUME = 0x40012,
  FILE_ERROR_ALREADY_EXISTS = 0x40013,
  FILE_ERROR_ACCESS_DENIED = 0x40014,
  FILE_ERROR_NET_DISCONNECTED = 0x40015,
  FILE_ERROR_NET_TIMEOUT = 0x40016,
  FILE_ERROR_LOCK = 0x40017,
  FILE_ERROR_BACKUP = 0x40019,
  FILE_ERROR_RESTORE = 0x4001a,
  FILE_ERROR_SECURITY_WRITE = 0x40023,  // the owner of a restored item could not be set
  FILE_ERROR_PIPE_CLOSED = 0x40027,
};

// IOCTL request codes: four ASCII letters, the first in the lowest byte
// (FileRequestCode("GSEC") == 0x43455347).
constexpr uint64_t FileRequestCode(const char (&letters)[5]) {
  return uint64_t(uint8_t(letters[0])) | uint64_t(uint8_t(letters[1])) << 8 | uint64_t(uint8_t(letters[2])) << 16 |
         uint64_t(uint8_t(letters[3])) << 24;
}

// Every request record starts with its code; the fields after it depend on it.
struct file_request {
  uint64_t code;
};

class file_object {
 public:
  file_object() = default;
  file_object(const file_object&) = delete;
  file_object& operator=(const file_object&) = delete;
  virtual ~file_object();
  // Requests without an operation of their own. Unknown codes: 0x4000e.
  virtual void IOCTL(void* request);

  // True when the pending error is a failure (not empty, code not 0).
  bool HoldsFailure() const;
  const Common::Error& PendingError() const { return m_error; }
  void SetPendingError(const Common::Error& error) { m_error = error; }
  void ResetPendingError();

 private:
  Common::Error m_error;
};

// Returns the object's pending error and resets it.
Common::Error TakeFileError(file_object& object);
inline Common::Error TakeFileError(file_object* object) { return TakeFileError(*object); }

// Throws a copy of the error (the thrown value shares the chain).
[[noreturn]] void ThrowError(const Common::Error& error);

class i_file : public virtual file_object {
 public:
  // Reads up to size bytes; count is set to 0 first, then to the bytes read.
  virtual void Read(void* buffer, uint64_t size, uint64_t& count) = 0;
  ~i_file() override;
  // Reads exactly size bytes; fewer leaves 0x40002 pending.
  void Read(void* buffer, uint64_t size);
};

class sized_file : public virtual file_object {
 public:
  virtual void Rewind() = 0;
  virtual uint64_t Size() = 0;
  ~sized_file() override;
};

class si_file : public i_file, public virtual sized_file {};

class raccess_file : public virtual sized_file {
 public:
  void Rewind() override;    // Seek(0)
  uint64_t Size() override;  // end position; the current position is kept
  virtual uint64_t Seek(uint64_t position) = 0;
  virtual uint64_t SeekCurrent(int64_t delta) = 0;
  virtual uint64_t SeekEnd(int64_t delta) = 0;
  // A length of 0 covers everything from the offset on, beyond the end.
  virtual void Unlock(uint64_t offset, uint64_t length);
};

class ri_file : public si_file, public virtual raccess_file {
 public:
  virtual void LockShared(uint64_t offset, uint64_t length, bool wait);
  // Reads up to size bytes at the position, as Seek then Read do; a file
  // that can read in place (pread) leaves its own position where it was.
  virtual void ReadAt(uint64_t position, void* buffer, uint64_t size, uint64_t& count);
  // Reads exactly size bytes at the position; fewer leaves 0x40002 pending.
  void ReadAt(uint64_t position, void* buffer, uint64_t size);
};

class o_file : public virtual file_object {
 public:
  // Writes up to size bytes; count is set to 0 first, then to the bytes written.
  virtual void Write(const void* data, uint64_t size, uint64_t& count) = 0;
  virtual void Flush();
  ~o_file() override;
  // Writes exactly size bytes; fewer leaves 0x40004 pending.
  void Write(const void* data, uint64_t size);
};

class ro_file : public o_file, public virtual raccess_file {
 public:
  virtual void Truncate(uint64_t length) = 0;
  virtual void LockExclusive(uint64_t offset, uint64_t length, bool wait);
};

class rio_file : public ri_file, public ro_file {};

// The error of a failed system call, from errno at the call: common errno
// values refine code and message; an errno node is always the reason.
// The paths (native, or null) go into the head node as "path" or
// "path1"/"path2".
Common::Error MakePosixFileError(uint32_t code, const unsigned short* message, const char* path1, const char* path2,
                                 Common::ErrorLocation location);

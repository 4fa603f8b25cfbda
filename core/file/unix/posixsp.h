// POSIX files and directories of the file-object model.
//
// Every file of the system is reached through a posix_dir: OpenCurrentDir
// gives the working directory, and relative or absolute UTF-16 names are
// resolved against a directory's native path. Files are opened, locked and
// closed through the file-lock registry, so locks of two objects of one file
// conflict within the process as between processes.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "core/common/ustring.h"
#include "core/include/file/dir.h"

// ---- request records -------------------------------------------------------

// File: physical sector of the current position.
struct posix_gsec_request {
  uint64_t code;         // "GSEC"
  uint64_t sector;       // all ones for a hole
  uint64_t sectorsLeft;  // in the file-system block
  uint8_t flag;          // set to 0
};

// File: ioctl(2) pass-through; no pending error is set.
struct posix_uioc_request {
  uint64_t code;  // "UIOC"
  int32_t request;
  void* argument;
  int32_t result;
  int32_t error;  // written only when result is not 0
};

// File: FS_IOC_GETFLAGS ("GUFL") and FS_IOC_SETFLAGS ("SUFL").
struct posix_flags_request {
  uint64_t code;
  int32_t flags;
};

// File: "SFTM" sets the times (milliseconds since 1970-01-01 UTC).
struct posix_sftm_request {
  uint64_t code;
  int64_t modificationTime;
  int64_t unused;
  int64_t accessTime;
};

// File: "SDAT" punches a hole; the size does not change.
struct posix_sdat_request {
  uint64_t code;
  uint64_t offset;
  uint64_t length;
};

// Directory: "STME" sets the times of an entry (not through a link).
struct posix_stme_request {
  uint64_t code;
  const unsigned short* name;
  int64_t modificationTime;
  int64_t unused;
  int64_t accessTime;
};

// Directory: "GFST" file-system type name in capitals ("EXT2").
struct posix_gfst_request {
  uint64_t code;
  unsigned short type[10];
};

// Directory: "GSYP" device of the nearest existing ancestor.
struct posix_gsyp_request {
  uint64_t code;
  uint64_t unused1;
  uint64_t unused2;
  const unsigned short* path;  // owned by the directory
  uint32_t major;
  uint32_t minor;
};

// Directory: "BKUP" writes one item (or the directory itself) as typed
// chunks into the sink; "RSTR" rebuilds one named item from the source's
// chunks (core/file/backup.h).
class BackupChunkSink;
class RestoreChunkSource;
class BackupProgress;

struct BackupIoctlRequest {
  uint64_t code;  // "BKUP" or "RSTR"
  union {
    BackupChunkSink* sink;       // "BKUP"
    RestoreChunkSource* source;  // "RSTR"
  };
  BackupProgress* progress;    // may be null
  uint32_t flags;              // BACKUP_FLAG_... or RESTORE_FLAG_...
  const unsigned short* name;  // null: the directory itself (backup only)
};

// ---- identifiers -----------------------------------------------------------

// Entry identifier of the POSIX objects: a shared block holding the UTF-16
// name and the native name bytes.
class the_identifier : public file_identifier {
 public:
  // bytes: the native name with its NUL; 0 when there is none.
  the_identifier(const unsigned short* name, const char* native, size_t bytes);
  the_identifier(const the_identifier& other);
  the_identifier& operator=(const the_identifier&) = delete;
  ~the_identifier() override;
  file_identifier* Clone() const override;

  const unsigned short* Name() const;
  const char* NativeName() const;  // null when there is none
  // True when this identifier shares the static empty block.
  bool IsStaticEmpty() const;

 private:
  struct Block;
  static Block* EmptyBlock();  // shared by every empty identifier, never freed
  Block* m_block;
};

// ---- files -----------------------------------------------------------------

class posix_dir;

// Lock or unlock a byte range through the file-lock registry; 0x40017 on
// failure. length 0: from offset on, beyond the end.
Common::Error DoLockFileHandle(bool lock, int fd, bool exclusive, bool wait, uint64_t offset, uint64_t length);

class posix_file : public rio_file {
 public:
  ~posix_file() override;
  void Read(void* buffer, uint64_t size, uint64_t& count) override;
  // pread: callers sharing the descriptor need no seek between reads.
  void ReadAt(uint64_t position, void* buffer, uint64_t size, uint64_t& count) override;
  using ri_file::ReadAt;
  void LockShared(uint64_t offset, uint64_t length, bool wait) override;
  void Write(const void* data, uint64_t size, uint64_t& count) override;
  void Flush() override;
  uint64_t Seek(uint64_t position) override;
  uint64_t SeekCurrent(int64_t delta) override;
  uint64_t SeekEnd(int64_t delta) override;
  void Truncate(uint64_t length) override;
  void LockExclusive(uint64_t offset, uint64_t length, bool wait) override;
  void Unlock(uint64_t offset, uint64_t length) override;
  void IOCTL(void* request) override;
  using i_file::Read;
  using o_file::Write;

  // The registry's descriptor; never close(2) it.
  int GetDescriptor() const { return m_fd; }

 private:
  friend class posix_dir;
  posix_file(int fd, bool rangeLocks) : m_fd(fd), m_rangeLocks(rangeLocks) {}
  uint64_t SeekStep(int64_t value, int whence, const char* label);

  const int m_fd;
  const bool m_rangeLocks;  // opened shared: no whole-file lock, range locks allowed
};

// ---- directories -----------------------------------------------------------

class posix_dir : public rio_dir {
 public:
  class stat_iterator;
  class iterator;
  class self_iterator;

  // The path is not examined: the directory may not exist.
  explicit posix_dir(std::string path);
  ~posix_dir() override;

  ri_file* OpenI(const unsigned short* name, bool shared) override;
  ri_file* OpenI(i_dir::iterator* entry, bool shared) override;
  ri_file* OpenI(const file_identifier* entry, bool shared) override;
  posix_dir* OpenDir(const unsigned short* name) override;
  posix_dir* OpenDir(i_dir::iterator* entry) override;
  posix_dir* OpenDir(const file_identifier* entry) override;
  posix_dir* OpenParentDir(const unsigned short** path) override;
  rio_dir* OpenSpecialDir(uint32_t kind) override;
  i_dir::iterator* GetIterator() override;
  i_dir::iterator* GetIterator(const unsigned short* name) override;
  i_dir::iterator* GetIterator(const file_identifier* entry) override;
  i_dir::iterator* GetSelfIterator() override;
  const unsigned short* GetDirPath() override;
  uint8_t CompareDir(const i_dir* other) override;
  int CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;
  uint32_t GetCapabilities() override;
  void GetDriveSize(uint64_t& total, uint64_t& free, uint64_t& available) override;
  bool IsSeparator(unsigned short c) override;
  unsigned short GetSeparator() override;
  bool IsCaseSensitive() override;
  void IOCTL(void* request) override;
  void EnableNotification(DirectoryListener* listener) override;
  void ResumeNotification() override;

  ro_file* OpenO(const unsigned short* name, bool shared) override;
  ro_file* OpenO(i_dir::iterator* entry, bool shared) override;
  ro_file* OpenO(const file_identifier* entry, bool shared) override;
  rio_file* OpenIO(const unsigned short* name, bool shared) override;
  rio_file* OpenIO(i_dir::iterator* entry, bool shared) override;
  rio_file* OpenIO(const file_identifier* entry, bool shared) override;
  rio_file* Create(const unsigned short* name, bool shared, const access_rights* rights) override;
  void Remove(const unsigned short* name) override;
  void Rename(const unsigned short* from, const unsigned short* to) override;
  void CreateHardLink(const unsigned short* link, const unsigned short* existing) override;
  void CreateSymLink(const unsigned short* link, const unsigned short* target) override;
  void CreateDir(const unsigned short* name, const access_rights* rights) override;
  void RemoveDir(const unsigned short* name) override;
  void SetAccessRights(const unsigned short* name, const access_rights* rights) override;
  void SetUnixPermissions(const unsigned short* name, uint32_t mode) override;
  void SetUnixOwner(const unsigned short* name, uint32_t uid, uint32_t gid) override;
  void CreateDeviceNode(const unsigned short* name, uint32_t type, uint32_t mode, uint32_t major,
                        uint32_t minor) override;

  // The one place where files are opened.
  virtual posix_file* Open(const std::string& path, int flags, bool shared, int mode);
  virtual iterator* NewIterator(const std::string& path, DIR* stream);
  virtual self_iterator* NewSelfIterator(const std::string& path);

  const std::string& GetNativePath() const { return m_path; }
  // Native path of an entry, resolved as every operation resolves names;
  // false (with the failure pending) when it cannot be resolved.
  bool ResolveName(const unsigned short* name, std::string& out) { return GetPath(name, out); }

  struct NotificationNode;

 private:
  friend class DirectoryNotifier;
  // Native path of an entry; false (with the failure pending) when it
  // cannot be resolved.
  bool GetPath(const unsigned short* name, std::string& out);
  bool GetPath(i_dir::iterator* entry, std::string& out);
  bool GetPath(const file_identifier* entry, std::string& out);
  // The working directory could not be told: every operation fails.
  bool Unusable(const char* label);
  template <class Entry>
  posix_file* OpenEntry(Entry entry, int flags, bool shared);
  template <class Entry>
  posix_dir* OpenDirEntry(Entry entry);
  i_dir::iterator* AdoptSelfIterator(self_iterator* it, const char* label);

  std::string m_path;
  Common::UString m_displayPath;
  NotificationNode* m_notification = nullptr;  // guarded by the notification mutex
};

class posix_dir::stat_iterator : public i_dir::iterator {
 public:
  file_identifier* GetIdentifier() override;
  const unsigned short* GetName() override;
  uint64_t GetSize() override;
  uint64_t GetAllocatedSize() override;
  uint32_t GetType() override;
  int64_t GetModificationTime() override;
  int64_t GetChangeTime() override;
  int64_t GetAccessTime() override;
  uint32_t GetUnixMode() override;
  bool IsHidden() override;
  uint32_t GetUid() override;
  uint32_t GetGid() override;
  uint32_t GetLinkCount() override;
  uint32_t GetDeviceMajor() override;
  uint32_t GetDeviceMinor() override;
  uint64_t GetInode() override;
  const unsigned short* GetLinkTarget() override;

  // Null when there is no current entry.
  virtual const char* GetNativeName() = 0;
  virtual void StatFile() = 0;
  virtual void AcquireAllocatedSize();

 protected:
  void DoStat(const std::string& path);
  void ClearEntry();
  // StatFile, then whether the stat buffer may be read.
  bool Stated();

  Common::UString m_name;
  Common::UString m_linkTarget;
  bool m_statValid = false;
  struct stat m_stat = {};
  std::string m_linkPath;
  int m_linkState = 0;  // 0 target not read, 1 read, -1 reading failed
  uint64_t m_allocatedSize = 0;
  bool m_allocatedValid = false;
};

// The entries of a directory, in readdir order, without "." and "..".
class posix_dir::iterator : public posix_dir::stat_iterator {
 public:
  iterator(const std::string& path, DIR* stream);
  ~iterator() override;
  void Next() override;
  uint32_t GetType() override;
  const char* GetNativeName() override;
  void StatFile() override;
  void AcquireAllocatedSize() override;

 private:
  std::string m_dirPath;  // with a trailing '/' unless it is "/"
  DIR* m_stream;
  struct dirent* m_entry = nullptr;
};

// One given path as the only entry.
class posix_dir::self_iterator : public posix_dir::stat_iterator {
 public:
  explicit self_iterator(const std::string& path);
  void Next() override;
  const char* GetNativeName() override;
  void StatFile() override;

 private:
  std::string m_fullPath;
  std::string m_entryName;
};

// The working directory, told at the first call in the process.
posix_dir* OpenCurrentDir();

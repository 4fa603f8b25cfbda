// Directory interfaces, directory iterators and entry identifiers.
//
// Names are NUL-terminated UTF-16 (unsigned short) and relative to the
// directory (absolute names are resolved too). Opening operations return new
// objects owned by the caller, or null with the failure pending on the
// directory. Directory operations reset the pending error when they succeed.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "core/include/file/file.h"

// Entry type codes of i_dir::iterator::GetType (0 to 4 also select the node
// kind of o_dir::CreateDeviceNode).
enum FileEntryType : uint32_t {
  FILE_TYPE_REGULAR = 0,
  FILE_TYPE_CHAR_DEVICE = 1,
  FILE_TYPE_BLOCK_DEVICE = 2,
  FILE_TYPE_FIFO = 3,
  FILE_TYPE_SOCKET = 4,
  FILE_TYPE_SYMLINK = 5,
  FILE_TYPE_DIRECTORY = 128,
  // Listed but not entered by directory walkers.
  FILE_TYPE_DIRECTORY_NOT_ENTERED_1 = 150,
  FILE_TYPE_DIRECTORY_NOT_ENTERED_2 = 151,
};

// Kinds of i_dir::OpenSpecialDir.
enum SpecialDirKind : uint32_t {
  SPECIAL_DIR_VAR_LIB = 143,
  SPECIAL_DIR_HOME = 144,
  SPECIAL_DIR_HOME_2 = 145,
  SPECIAL_DIR_TMP = 149,
  SPECIAL_DIR_VAR_LOG = 156,
};

// Attributes passed to Create, CreateDir and SetAccessRights.
struct access_rights {
  uint32_t attributes;  // not used by the POSIX objects
  uint32_t mode;        // POSIX permission bits
};

// An opaque handle to one entry of one directory; it outlives the iterator
// that made it. Compare identifiers only through i_dir::CompareIdentifiers.
class file_identifier {
 public:
  virtual ~file_identifier();
  // A new identifier for the same entry; null when memory is exhausted.
  virtual file_identifier* Clone() const = 0;
};

class i_dir;

// Receives change reports of a watched directory. Reference counted; the
// last Release calls OnLastRelease.
class DirectoryListener {
 public:
  virtual void OnDirectoryChanged(i_dir* directory) = 0;
  virtual void OnReserved() {}
  virtual void OnLastRelease() = 0;

  void AddRef() { m_count.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (m_count.fetch_sub(1, std::memory_order_acq_rel) == 1) OnLastRelease();
  }

 protected:
  ~DirectoryListener() = default;

 private:
  std::atomic<int64_t> m_count{1};
};

class ri_dir;
class ro_dir;
class rio_dir;

class i_dir : public virtual file_object {
 public:
  // Positioned at one entry at a time; the accessors describe that entry.
  // Next at the end leaves 0x40002 pending.
  class iterator : public virtual file_object {
   public:
    ~iterator() override;
    virtual void Next() = 0;
    virtual file_identifier* GetIdentifier() = 0;
    virtual const unsigned short* GetName() = 0;
    virtual uint32_t Reserved1() { return 0; }
    virtual const unsigned short* GetAlternateName() { return GetName(); }
    virtual uint32_t Reserved2() { return 0; }
    virtual uint64_t GetSize() = 0;
    virtual uint64_t GetAllocatedSize() { return GetSize(); }
    virtual uint32_t GetType() = 0;
    // Times in milliseconds since 1970-01-01 UTC.
    virtual int64_t GetModificationTime() { return 0; }
    virtual int64_t GetChangeTime() { return 0; }
    virtual int64_t Reserved3() { return 0; }
    virtual int64_t GetAccessTime() { return 0; }
    virtual uint32_t Reserved4() { return 0xFFFFFFFF; }
    virtual uint32_t GetUnixMode() { return 0xFFFFFFFF; }
    virtual bool IsHidden() { return false; }
    virtual uint32_t GetUid() { return 0xFFFFFFFF; }
    virtual uint32_t GetGid() { return 0xFFFFFFFF; }
    virtual uint32_t Reserved5() { return 0; }
    virtual uint32_t GetLinkCount() { return 1; }
    virtual uint32_t GetDeviceMajor() { return 0; }
    virtual uint32_t GetDeviceMinor() { return 0; }
    virtual uint32_t Reserved6() { return 1; }
    virtual uint64_t GetInode() { return 0; }
    // Target text of a symbolic link, or null.
    virtual const unsigned short* GetLinkTarget() { return nullptr; }
  };

  // shared = false locks the opened file as a whole (shared for reading,
  // exclusive for writing, without waiting).
  virtual ri_file* OpenI(const unsigned short* name, bool shared) = 0;
  virtual ri_file* OpenI(iterator* entry, bool shared) = 0;
  virtual ri_file* OpenI(const file_identifier* entry, bool shared) = 0;
  // A directory of the same level (ri_dir from an ri_dir, rio_dir from an rio_dir).
  virtual i_dir* OpenDir(const unsigned short* name) = 0;
  virtual i_dir* OpenDir(iterator* entry) = 0;
  virtual i_dir* OpenDir(const file_identifier* entry) = 0;
  // The directory holding the path's last component; on success *path is
  // moved to that component.
  virtual i_dir* OpenParentDir(const unsigned short** path) = 0;
  // A second object for the same directory; null when not available.
  virtual i_dir* Duplicate();
  virtual i_dir* OpenSpecialDir(uint32_t kind);
  virtual iterator* GetIterator() = 0;
  virtual iterator* GetIterator(const unsigned short* name) = 0;
  virtual iterator* GetIterator(const file_identifier* entry) = 0;
  virtual iterator* GetSelfIterator() = 0;
  // Full path, owned by the directory; null when not available.
  virtual const unsigned short* GetDirPath();
  // 0 the same directory, 1 other lies inside this one, 2 otherwise.
  virtual uint8_t CompareDir(const i_dir* other) = 0;
  // 0 when both name the same entry.
  virtual int CompareIdentifiers(const file_identifier* a, const file_identifier* b) = 0;
  virtual uint32_t GetCapabilities();
  virtual void GetDriveSize(uint64_t& total, uint64_t& free, uint64_t& available);
  virtual void GetVolumeLabel(unsigned short* buffer, uint32_t capacity);
  virtual bool IsSeparator(unsigned short c);
  virtual unsigned short GetSeparator();
  virtual bool IsCaseSensitive();
  void IOCTL(void* request) override;
  virtual void EnableNotification(DirectoryListener* listener);
  virtual void ResumeNotification();
  // A directory object and identifier for the entry; no link is followed.
  virtual std::pair<i_dir*, file_identifier*> ResolveSymLinks(const file_identifier* entry);
  virtual uint32_t Reserved1();
  virtual std::pair<uintptr_t, uintptr_t> Reserved2();
  virtual uint32_t Reserved3();
  ~i_dir() override;
};

class si_dir : public i_dir {
 public:
  i_dir* OpenSpecialDir(uint32_t kind) override;
};

class ri_dir : public si_dir {
 public:
  ri_dir* OpenDir(const unsigned short* name) override = 0;
  ri_dir* OpenDir(iterator* entry) override = 0;
  ri_dir* OpenDir(const file_identifier* entry) override = 0;
  ri_dir* OpenParentDir(const unsigned short** path) override = 0;
  ri_dir* OpenSpecialDir(uint32_t kind) override;
};

class o_dir : public virtual file_object {
 public:
  virtual ro_file* OpenO(const unsigned short* name, bool shared) = 0;
  virtual void Remove(const unsigned short* name) = 0;
  virtual void Rename(const unsigned short* from, const unsigned short* to) = 0;
  virtual void CreateHardLink(const unsigned short* link, const unsigned short* existing);
  virtual void CreateSymLink(const unsigned short* link, const unsigned short* target);
  // rights null: the implementation's default mode.
  virtual void CreateDir(const unsigned short* name, const access_rights* rights) = 0;
  virtual void RemoveDir(const unsigned short* name) = 0;
  virtual void SetAccessRights(const unsigned short* name, const access_rights* rights);
  virtual void SetDOSAttributes(const unsigned short* name, uint32_t attributes);
  virtual void SetUnixPermissions(const unsigned short* name, uint32_t mode);
  virtual void SetUnixOwner(const unsigned short* name, uint32_t uid, uint32_t gid);
  // type: FILE_TYPE_REGULAR to FILE_TYPE_SOCKET.
  virtual void CreateDeviceNode(const unsigned short* name, uint32_t type, uint32_t mode, uint32_t major,
                                uint32_t minor);
  void IOCTL(void* request) override;
  virtual ro_file* Create(const unsigned short* name, bool shared, const access_rights* rights) = 0;
  virtual ro_dir* OpenDir(const unsigned short* name) = 0;
  virtual ro_dir* OpenParentDir(const unsigned short** path) = 0;
  ~o_dir() override;
};

class ro_dir : public o_dir {};

class rio_dir : public ri_dir, public ro_dir {
 public:
  // One override serves both the i_dir and the o_dir forms.
  rio_dir* OpenDir(const unsigned short* name) override = 0;
  rio_dir* OpenDir(iterator* entry) override = 0;
  rio_dir* OpenDir(const file_identifier* entry) override = 0;
  rio_dir* OpenParentDir(const unsigned short** path) override = 0;
  rio_dir* Duplicate() override;  // OpenDir(".")
  rio_dir* OpenSpecialDir(uint32_t kind) override;
  void IOCTL(void* request) override;

  ro_file* OpenO(const unsigned short* name, bool shared) override = 0;
  virtual ro_file* OpenO(iterator* entry, bool shared) = 0;
  virtual ro_file* OpenO(const file_identifier* entry, bool shared) = 0;
  virtual rio_file* OpenIO(const unsigned short* name, bool shared) = 0;
  virtual rio_file* OpenIO(iterator* entry, bool shared) = 0;
  virtual rio_file* OpenIO(const file_identifier* entry, bool shared) = 0;
  rio_file* Create(const unsigned short* name, bool shared, const access_rights* rights) override = 0;
};

// Backup and restore of one directory item as a stream of typed chunks.
//
// The directory requests "BKUP" and "RSTR" (BackupIoctlRequest) write an item
// with its data and metadata into a caller's chunk sink, and rebuild it from a
// caller's chunk source. The layout is shared with the file objects of other
// platforms: attributes are Windows-style bits, and chunk 2 carries a Windows
// backup stream. All integers are little-endian; times are milliseconds since
// 1970-01-01 UTC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/common/error.h"
#include "core/include/file/dir.h"

struct BackupIoctlRequest;

enum BackupChunkType : uint8_t {
  BACKUP_CHUNK_ATTRIBUTES = 1,      // u32 Windows attribute bits (0x10 directory)
  BACKUP_CHUNK_WINDOWS_STREAM = 2,  // Windows backup streams (restore only)
  BACKUP_CHUNK_FOREIGN = 3,         // another platform's data, not interpreted
  BACKUP_CHUNK_DATA = 4,            // the file's bytes
  BACKUP_CHUNK_TIMES = 5,           // u64 modification, u64 creation time
  BACKUP_CHUNK_POSIX = 6,           // the POSIX item record
  BACKUP_CHUNK_XATTRS = 7,          // extended-attribute records
  BACKUP_CHUNK_UNIX_FLAGS = 8,      // u32 Unix file flags
  BACKUP_CHUNK_SECOND_FLAGS = 10,   // u32 second flag word
};

enum BackupRequestFlags : uint32_t {
  BACKUP_FLAG_NO_DATA = 4,    // no chunk 4
  BACKUP_FLAG_DATA_ONLY = 8,  // no chunks 1, 5 and 6
  RESTORE_FLAG_NO_TIMES = 2,  // chunk 5 is ignored
};

constexpr uint32_t kBackupAttributeDirectory = 0x10;
constexpr size_t kBackupBlockSize = 16384;

// Sizes of the POSIX item record (chunk 6): a header of five 32-bit fields,
// then major and minor for devices, or a u16 length and the UTF-16 target
// with its NUL for links.
constexpr uint32_t kPosixRecordHeaderSize = 20;
constexpr uint32_t kPosixRecordDeviceSize = 28;
constexpr uint64_t kPosixRecordLinkSize(uint64_t length) { return 24 + 2 * length; }
constexpr uint32_t kPosixRecordMaxSize = 24 + 2 * 65535;

// Extended-attribute record (chunk 7): u16 name length with the NUL, u64
// value length, the name with its NUL, the value.
constexpr size_t kXattrRecordHeaderSize = 10;
constexpr uint32_t kXattrMaxNameLength = 256;  // NUL included
constexpr uint64_t kXattrMaxValueLength = 65536;

// A buffer of a chunk writer: the payload lives at data + offset; length is
// the number of payload bytes.
class raw_data {
 public:
  raw_data(size_t capacity, size_t payloadOffset)
      : data(new unsigned char[payloadOffset + capacity]()), length(capacity), offset(payloadOffset) {}
  virtual ~raw_data();
  unsigned char* Payload() { return data.get() + offset; }

  std::unique_ptr<unsigned char[]> data;
  size_t length;
  size_t offset;
};

class raw_data_source {
 public:
  // A buffer whose length is `size`; null when memory is exhausted.
  virtual std::unique_ptr<raw_data> GetBuffer(size_t size) = 0;

 protected:
  ~raw_data_source() = default;
};

// One chunk being written; destroying the writer ends the chunk. Every
// buffer written becomes the next part of the chunk's payload; a failure
// is left as the writer's pending error.
class BackupChunkWriter : public virtual file_object, public raw_data_source {
 public:
  virtual void WriteBuffer(std::unique_ptr<raw_data> buffer) = 0;
};

// Supplied by the caller of "BKUP". A null writer means failure, with the
// reason pending on the sink.
class BackupChunkSink : public virtual file_object {
 public:
  virtual std::unique_ptr<BackupChunkWriter> CreateChunkWriter(uint8_t type) = 0;
};

// Supplied by the caller of "RSTR": the next chunk's type and a reader over
// its payload, or null at the end of the sequence.
class RestoreChunkSource : public virtual file_object {
 public:
  virtual std::unique_ptr<i_file> NextChunk(uint8_t& type) = 0;
};

// Optional progress object of either request.
class BackupProgress {
 public:
  virtual ~BackupProgress();
  virtual void ReportProgress(uint64_t bytes) = 0;
  virtual bool IsCancelled() = 0;
  // A failure the restore can live with (the owner could not be set):
  // 0 fails the restore, 2 keeps the item and succeeds.
  virtual int AskAboutFailure(const Common::Error& error, const unsigned short* path) = 0;
};

// ---- backup --------------------------------------------------------------------

// Chunks 1, 4, 5 and 6 of the item (name null: the directory itself).
// Failures come wrapped in 0x40019 with the directory's path and the name.
Common::Error CommonBackupFile(i_dir& directory, const unsigned short* name, const BackupIoctlRequest& request);
// Chunk 4: the file's bytes to its end, in blocks of 16384.
Common::Error BackupPlainStream(i_file& file, BackupChunkWriter& writer, const BackupIoctlRequest& request);

// ---- restore -------------------------------------------------------------------

namespace RestoreHelpers {

// Header of a stream inside a Windows backup stream (chunk 2).
struct WinntStreamHeader {
  uint32_t id;  // 1 data, 9 sparse block (content starts with its u64 offset)
  uint32_t attributes;
  uint64_t size;
  uint32_t nameSize;  // bytes
};
constexpr size_t kWinntStreamHeaderSize = 20;
constexpr uint32_t kWinntStreamData = 1;
constexpr uint32_t kWinntStreamSparseBlock = 9;

// The item being rebuilt below a directory. A regular file is written into a
// temporary sibling that replaces the name only when the whole restore
// succeeded, so a failed or cancelled restore leaves whatever was there.
class RestoreTarget {
 public:
  RestoreTarget(o_dir& directory, Common::UString name);
  virtual ~RestoreTarget();
  RestoreTarget(const RestoreTarget&) = delete;
  RestoreTarget& operator=(const RestoreTarget&) = delete;

  int32_t Kind() const { return m_kind; }
  bool HoldsFailure() const { return m_error.GetCode() != 0; }
  const Common::Error& Failure() const { return m_error; }
  void SetFailure(const Common::Error& error) { m_error = error; }
  void ClearFailure() { m_error = Common::NoError; }
  o_dir& Directory() { return m_directory; }
  const Common::UString& Name() const { return m_name; }
  // The name the item's data and metadata go to now (the temporary sibling
  // of a regular file until it is committed).
  const unsigned short* WorkingName() const;
  ro_file* FileTarget() { return m_file.get(); }

  // Creates the item once; a later request for the same kind succeeds, one
  // for another kind fails with 0x4000d.
  void MayCreateFile();
  void MayCreateDirectory();
  // Nodes start owner-only (0600); the recorded mode comes last.
  void MayCreateNode(uint32_t kind, uint32_t major, uint32_t minor);
  void MayCreateSymLink(const unsigned short* target);

  // Metadata setters: nothing happens while the target holds a failure;
  // "not supported" counts as success.
  void SetDOSAttributes(uint32_t attributes);
  void SetTimes(uint64_t first, uint64_t second);
  void SetUnixOwner(int32_t uid, int32_t gid);
  void SetUnixPermissions(uint32_t mode);
  // The mode an item without a POSIX record ends with.
  void SetDefaultPermissions();
  void SetSecondFlagWord(uint32_t value);
  // Moves a restored regular file to its name; for other kinds nothing.
  void Commit();

 protected:
  // A new empty file for the item's data, made so that it cannot touch an
  // existing entry; its name goes to temporaryName. Null with the failure
  // pending on the directory.
  virtual std::unique_ptr<rio_file> CreateTemporaryFile(Common::UString& temporaryName);
  // The mode a new item without a POSIX record ends with; -1: leave it.
  virtual int32_t DefaultMode(bool directory);

 private:
  bool KindAlreadyCreated(int32_t kind);
  // Moves the directory's pending error into the target.
  void TakeDirectoryResult(bool notSupportedIsSuccess);

  int32_t m_kind = -1;
  bool m_newDirectory = false;  // made by this restore, not an existing one
  o_dir& m_directory;
  Common::UString m_name;
  Common::UString m_temporaryName;  // empty unless a temporary file exists
  std::unique_ptr<rio_file> m_file;
  Common::Error m_error;
};

class RestoreChunkProcessor {
 public:
  virtual ~RestoreChunkProcessor();
  virtual Common::Error ProcessChunk(uint8_t type, i_file& chunk, const BackupIoctlRequest& request) = 0;
  virtual Common::Error DoRestore(const BackupIoctlRequest& request) = 0;
  // Offered every stream of a chunk 2 first; 0x4000e leaves it to the
  // default handling.
  virtual Common::Error ProcessWinntStream(i_file& chunk, const WinntStreamHeader& header,
                                           BackupProgress* progress) = 0;
};

class CommonRestoreChunkProcessor : public RestoreChunkProcessor {
 public:
  explicit CommonRestoreChunkProcessor(std::unique_ptr<RestoreTarget> target);
  Common::Error ProcessChunk(uint8_t type, i_file& chunk, const BackupIoctlRequest& request) override;
  Common::Error DoRestore(const BackupIoctlRequest& request) override;
  Common::Error ProcessWinntStream(i_file& chunk, const WinntStreamHeader& header, BackupProgress* progress) override;

 protected:
  RestoreTarget& Target() { return *m_target; }
  // The item's full path for the progress object.
  virtual Common::UString ItemPath();
  // Last metadata, once owner and mode are in place and before a regular
  // file takes its name; a failure goes to the target.
  virtual void FinishItem() {}

 private:
  Common::Error ProcessPosixRecord(i_file& chunk);
  Common::Error RestoreWindowsStream(i_file& chunk, ro_file& file, BackupProgress* progress);
  enum class OwnerOutcome { Applied, Refused, Accepted, Pending };
  OwnerOutcome ApplyOwnerAndMode(BackupProgress* progress);
  int Ask4SecurityWriting(BackupProgress* progress);

  uint64_t m_firstTime = 0;
  uint64_t m_secondTime = 0;
  int32_t m_attributes = -1;
  uint32_t m_secondFlagWord = 0;
  uint32_t m_recordSize = 0;
  uint32_t m_recordKind = 0;
  int32_t m_recordUid = -1;
  int32_t m_recordGid = -1;
  uint32_t m_recordMode = 0;
  std::unique_ptr<RestoreTarget> m_target;
};

// Copies the chunk to its end into the file, with a cancel check before each
// read and each write.
Common::Error RestorePlainStream(i_file& chunk, o_file& file, BackupProgress* progress);

}  // namespace RestoreHelpers

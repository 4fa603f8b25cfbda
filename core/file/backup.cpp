// The portable part of the backup and restore chunk processors.
#include "core/file/backup.h"

#include <cstring>
#include <limits>
#include <vector>

#include "core/common/assert.h"
#include "core/common/resource/message_table.h"
#include "core/file/backup_error.h"
#include "core/file/unix/posixsp.h"
#include "core/file/utils.h"

namespace {

constexpr const char kSource[] = "core/file/backup";

// The line is passed in so that the error points at the place that failed, not at this helper.
Common::Error Fail(uint32_t code, MessageId text, const char* label, uint32_t line) {
  return Common::Error(code, GetMessageText(text), Common::MakeErrorLocation(kSource, label, line));
}

// Pastes MSG_ before the text name and takes the line of the place where the macro is used.
#define BACKUP_FAIL(code, text, label) Fail(code, MSG_##text, label, __LINE__)

// Assembled byte by byte, so neither alignment nor the host's byte order matters: 34 12 reads as
// 0x1234.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t U64(const uint8_t* p) { return uint64_t(U32(p)) | uint64_t(U32(p + 4)) << 32; }

// Appends little-endian integers to a chunk payload.
class PayloadBuilder {
 public:
  void U16(uint16_t v) { Put(v, 2); }
  void U32(uint32_t v) { Put(v, 4); }
  void U64(uint64_t v) { Put(v, 8); }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 private:
  // Lowest byte first: 0x0102 in two bytes becomes 02 01, which U16 above reads back.
  void Put(uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) m_bytes.push_back(uint8_t(v >> (8 * i)));
  }
  std::vector<uint8_t> m_bytes;
};

// Without a progress object nothing can be cancelled.
bool Cancelled(BackupProgress* progress) { return progress != nullptr && progress->IsCancelled(); }

// The pending error of an object that reported failure without one still
// counts as a failure.
Common::Error TakeFailure(file_object& object, uint32_t code, MessageId text, const char* label, uint32_t line) {
  Common::Error error = TakeFileError(object);
  if (error.GetCode() == 0) error = Fail(code, text, label, line);
  return error;
}

// One chunk: a writer, one buffer with the payload, the writer's verdict.
Common::Error WriteChunk(BackupChunkSink& sink, uint8_t type, const std::vector<uint8_t>& payload) {
  // A missing writer is the sink's failure, while a failed write is pending in the writer, so the
  // error is taken from different objects.
  std::unique_ptr<BackupChunkWriter> writer = sink.CreateChunkWriter(type);
  if (!writer) return TakeFailure(sink, FILE_ERROR_WRITE, MSG_FILE_WRITE_FAILED, "WriteChunk", __LINE__);
  std::unique_ptr<raw_data> buffer = writer->GetBuffer(payload.size());
  // The buffer may be larger than asked for, but a smaller one can't take the payload.
  if (!buffer || buffer->length < payload.size())
    return BACKUP_FAIL(FILE_ERROR_NO_MEMORY, FILE_NO_MEMORY, "WriteChunk");
  if (!payload.empty()) std::memcpy(buffer->Payload(), payload.data(), payload.size());
  // Until here length was the room available; from now on it says how many bytes to write.
  buffer->length = payload.size();
  writer->WriteBuffer(std::move(buffer));
  if (writer->HoldsFailure()) return TakeFileError(*writer);
  return Common::Error();
}

Common::Error WriteU32Chunk(BackupChunkSink& sink, uint8_t type, uint32_t value) {
  PayloadBuilder b;
  b.U32(value);
  return WriteChunk(sink, type, b.Bytes());
}

// Chunks 1, 4, 5 and 6 of one item.
Common::Error BackupItem(i_dir::iterator& item, ri_file* data, const BackupIoctlRequest& request) {
  if (request.sink == nullptr) return BACKUP_FAIL(FILE_ERROR_WRITE, FILE_WRITE_FAILED, "CommonBackupFile");
  BackupChunkSink& sink = *request.sink;
  const uint32_t kind = item.GetType();
  // Kinds from FILE_TYPE_DIRECTORY upwards count as directories.
  const uint32_t attributes = kind >= FILE_TYPE_DIRECTORY ? kBackupAttributeDirectory : 0;
  const bool dataOnly = (request.flags & BACKUP_FLAG_DATA_ONLY) != 0;
  Common::Error error;
  // Comes first because on restore this chunk creates a directory before any other chunk needs the
  // item. The assignment is tested too: a held error ends the backup of the item.
  if (!dataOnly && (error = WriteU32Chunk(sink, BACKUP_CHUNK_ATTRIBUTES, attributes))) return error;
  if (data != nullptr) {
    std::unique_ptr<BackupChunkWriter> writer = sink.CreateChunkWriter(BACKUP_CHUNK_DATA);
    if (!writer) return TakeFailure(sink, FILE_ERROR_WRITE, MSG_FILE_WRITE_FAILED, "CommonBackupFile", __LINE__);
    if ((error = BackupPlainStream(*data, *writer, request))) return error;
  }
  // Data-only backups carry no attributes, times or POSIX record.
  if (dataOnly) return Common::Error();
  // Directories get no times chunk.
  if ((attributes & kBackupAttributeDirectory) == 0) {
    // The POSIX iterators keep no creation time.
    const uint64_t modification = uint64_t(item.GetModificationTime());
    const uint64_t creation = 0;
    // Two zero times are left out; the restore likewise takes zero for both as nothing recorded.
    if (modification != 0 || creation != 0) {
      PayloadBuilder b;
      b.U64(modification);
      b.U64(creation);
      if ((error = WriteChunk(sink, BACKUP_CHUNK_TIMES, b.Bytes()))) return error;
    }
  }
  const uint32_t mode = item.GetUnixMode();
  // A mode of 0xFFFFFFFF means the item has no Unix mode. Devices and links still need the record,
  // since it tells the restore what to create.
  if ((kind >= FILE_TYPE_CHAR_DEVICE && kind <= FILE_TYPE_SYMLINK) || mode != 0xFFFFFFFF) {
    Common::UString target;
    uint64_t size = kPosixRecordHeaderSize;
    if (kind == FILE_TYPE_CHAR_DEVICE || kind == FILE_TYPE_BLOCK_DEVICE) {
      size = kPosixRecordDeviceSize;
    } else if (kind == FILE_TYPE_SYMLINK) {
      if (const unsigned short* text = item.GetLinkTarget()) target = text;
      // The length field has 16 bits, so a target holds at most 65535 units.
      if (target.size() > 65535) target.resize(65535);
      size = kPosixRecordLinkSize(target.size());
    }
    PayloadBuilder b;
    // Five 32-bit words open the record: its full size, kind, owner, group and mode.
    // ProcessPosixRecord reads them at offsets 0, 4, 8, 12 and 16.
    b.U32(uint32_t(size));
    b.U32(kind);
    b.U32(item.GetUid());
    b.U32(item.GetGid());
    b.U32(mode);
    if (size == kPosixRecordDeviceSize) {
      b.U32(item.GetDeviceMajor());
      b.U32(item.GetDeviceMinor());
    } else if (kind == FILE_TYPE_SYMLINK) {
      // The length leaves out the closing NUL: target "ab" is written as 02 00, 61 00, 62 00, 00
      // 00.
      b.U16(uint16_t(target.size()));
      for (unsigned short unit : target) b.U16(unit);
      b.U16(0);
    }
    if ((error = WriteChunk(sink, BACKUP_CHUNK_POSIX, b.Bytes()))) return error;
  }
  return Common::Error();
}

}  // namespace

raw_data::~raw_data() = default;

BackupProgress::~BackupProgress() = default;

// Copies the file block by block until a read returns no bytes. Errors come from whichever side
// failed, the file or the writer.
Common::Error BackupPlainStream(i_file& file, BackupChunkWriter& writer, const BackupIoctlRequest& request) {
  BackupProgress* progress = request.progress;
  uint64_t copied = 0;
  for (;;) {
    if (progress != nullptr) {
      // Reports the running total ahead of each block, so the first call says 0 and the last one
      // the full size.
      progress->ReportProgress(copied);
      if (progress->IsCancelled()) return BACKUP_FAIL(FILE_ERROR_CANCELLED, FILE_CODE_CANCELLED, "BackupPlainStream");
    }
    std::unique_ptr<raw_data> buffer = writer.GetBuffer(kBackupBlockSize);
    if (!buffer || buffer->length < kBackupBlockSize)
      return BACKUP_FAIL(FILE_ERROR_NO_MEMORY, FILE_NO_MEMORY, "BackupPlainStream");
    uint64_t count = 0;
    file.Read(buffer->Payload(), kBackupBlockSize, count);
    if (file.HoldsFailure()) return TakeFileError(file);
    if (count == 0) return Common::Error();
    // The last block is usually short, and only the bytes read may be written.
    buffer->length = size_t(count);
    // Asked again because the read may have taken long; a block read after cancelling isn't
    // written.
    if (Cancelled(progress)) return BACKUP_FAIL(FILE_ERROR_CANCELLED, FILE_CODE_CANCELLED, "BackupPlainStream");
    writer.WriteBuffer(std::move(buffer));
    if (writer.HoldsFailure()) return TakeFileError(writer);
    copied += count;
  }
}

// Backs up the entry `name`, or the directory itself when name is null. A failure while writing
// the item is wrapped in an error that carries its path; failures to find or open it are returned
// as they are.
Common::Error CommonBackupFile(i_dir& directory, const unsigned short* name, const BackupIoctlRequest& request) {
  std::unique_ptr<i_dir::iterator> item(name != nullptr ? directory.GetIterator(name) : directory.GetSelfIterator());
  if (!item) return TakeFileError(directory);
  const uint32_t kind = item->GetType();
  std::unique_ptr<ri_file> data;
  // The data is opened before the first chunk is written, so an unreadable file leaves no partial
  // item in the sink.
  if (name != nullptr && (kind == FILE_TYPE_REGULAR || kind == 6) && (request.flags & BACKUP_FLAG_NO_DATA) == 0) {
    // Without the whole-file lock, so that files in use are still backed up.
    data.reset(directory.OpenI(name, true));
    if (!data) return TakeFileError(directory);
  }
  Common::Error inner = BackupItem(*item, data.get(), request);
  // An empty inner error means success.
  if (!inner) return inner;
  Common::Error error = MakeItemError(FILE_ERROR_BACKUP, GetMessageText(MSG_FILE_BACKUP_FAILED),
                                      Common::MakeErrorLocation(kSource, "CommonBackupFile", __LINE__),
                                      directory.GetDirPath(), item->GetName());
  error.AddReason(inner);
  return error;
}

namespace RestoreHelpers {

// ---- RestoreTarget -------------------------------------------------------------

RestoreTarget::RestoreTarget(o_dir& directory, Common::UString name)
    : m_directory(directory), m_name(std::move(name)) {}

RestoreTarget::~RestoreTarget() {
  // Closed before its name is removed.
  m_file.reset();
  // Only what this restore made goes: its temporary file, or a node or link
  // it created at the name. Directories stay.
  // The restore's own error is the one reported; a failed clean-up only
  // leaves the directory without a pending error.
  if (!m_temporaryName.empty()) {
    m_directory.Remove(m_temporaryName.c_str());
    m_directory.ResetPendingError();
  } else if (HoldsFailure() && m_kind != -1 && m_kind != 0 && m_kind != FILE_TYPE_DIRECTORY) {
    m_directory.Remove(m_name.c_str());
    m_directory.ResetPendingError();
  }
}

// A file keeps its temporary name until Commit, so metadata set by name must go there and not to
// an older file at the final name.
const unsigned short* RestoreTarget::WorkingName() const {
  return m_temporaryName.empty() ? m_name.c_str() : m_temporaryName.c_str();
}

std::unique_ptr<rio_file> RestoreTarget::CreateTemporaryFile(Common::UString&) {
  // Creates nothing here; the error left in the directory is what MayCreateFile then picks up as
  // the target's failure.
  m_directory.SetPendingError(BACKUP_FAIL(FILE_ERROR_NOT_SUPPORTED, FILE_NOT_SUPPORTED, "CreateTemporaryFile"));
  return nullptr;
}

// -1 stands for no default, and SetDefaultPermissions then leaves the mode alone.
int32_t RestoreTarget::DefaultMode(bool) { return -1; }

// Lets several chunks ask for the same item: the first creates it, later ones find it there. True
// also comes back for a different kind, with an error set, as when a directory's attributes are
// followed by a device record. Callers simply return in both cases.
bool RestoreTarget::KindAlreadyCreated(int32_t kind) {
  if (m_kind == -1) return false;
  if (m_kind != kind) m_error = BACKUP_FAIL(FILE_ERROR_CORRUPTED, FILE_CODE_CORRUPTED, "MayCreate");
  return true;
}

void RestoreTarget::TakeDirectoryResult(bool notSupportedIsSuccess) {
  // Taking the error clears it in the directory, so it can't be mistaken for the failure of a
  // later call. The result replaces m_error, which is why the setters first check for a failure.
  Common::Error error = TakeFileError(m_directory);
  if (notSupportedIsSuccess && error.GetCode() == FILE_ERROR_NOT_SUPPORTED) error = Common::NoError;
  m_error = error;
}

void RestoreTarget::MayCreateFile() {
  if (KindAlreadyCreated(FILE_TYPE_REGULAR)) return;
  Common::UString temporaryName;
  m_file = CreateTemporaryFile(temporaryName);
  if (!m_file) {
    m_error = TakeFailure(m_directory, FILE_ERROR_CREATE, MSG_FILE_CREATE_FAILED, "MayCreate", __LINE__);
    return;
  }
  // Kept only once the file exists, because the destructor removes whatever this names.
  m_temporaryName = temporaryName;
  m_kind = FILE_TYPE_REGULAR;
  m_error = Common::NoError;
}

void RestoreTarget::MayCreateDirectory() {
  if (KindAlreadyCreated(FILE_TYPE_DIRECTORY)) return;
  // Nobody else gets in until the recorded or default permissions are applied.
  const access_rights ownerOnly{0, 0700};
  m_directory.CreateDir(m_name.c_str(), &ownerOnly);
  Common::Error error = TakeFileError(m_directory);
  // Remembered so that a directory that was already there doesn't have its mode replaced by a
  // default.
  m_newDirectory = error.GetCode() == 0;
  if (error.GetCode() == FILE_ERROR_ALREADY_EXISTS) {
    // An existing directory is restored into; anything else at the name is
    // not a directory and must not receive a directory's metadata.
    if (auto* readable = dynamic_cast<i_dir*>(&m_directory)) {
      std::unique_ptr<i_dir::iterator> entry(readable->GetIterator(m_name.c_str()));
      // Only the entry's kind is asked: a missing entry keeps the first error.
      readable->ResetPendingError();
      if (entry && entry->GetType() == FILE_TYPE_DIRECTORY) error = Common::NoError;
    }
  }
  m_error = error;
  // Set only on success, so a later chunk may try again and the destructor knows what was made.
  if (!HoldsFailure()) m_kind = FILE_TYPE_DIRECTORY;
}

void RestoreTarget::MayCreateNode(uint32_t kind, uint32_t major, uint32_t minor) {
  if (KindAlreadyCreated(int32_t(kind))) return;
  // Owner-only: the recorded mode is applied last.
  m_directory.CreateDeviceNode(m_name.c_str(), kind, 0600, major, minor);
  TakeDirectoryResult(false);
  // After a failed creation the kind stays -1; otherwise the destructor would remove an entry that
  // was at the name before.
  if (!HoldsFailure()) m_kind = int32_t(kind);
}

void RestoreTarget::MayCreateSymLink(const unsigned short* target) {
  if (KindAlreadyCreated(FILE_TYPE_SYMLINK)) return;
  m_directory.CreateSymLink(m_name.c_str(), target);
  TakeDirectoryResult(false);
  if (!HoldsFailure()) m_kind = FILE_TYPE_SYMLINK;
}

void RestoreTarget::SetDOSAttributes(uint32_t attributes) {
  // The first failure is kept: later setters do nothing until it is cleared.
  if (HoldsFailure()) return;
  m_directory.SetDOSAttributes(WorkingName(), attributes);
  TakeDirectoryResult(true);
}

void RestoreTarget::SetTimes(uint64_t first, uint64_t second) {
  if (HoldsFailure()) return;
  // A missing first time is replaced by the second: 0 and 500 give 500 and 500, while 700 and 0
  // stay as they are.
  const int64_t t1 = int64_t(first != 0 ? first : second);
  const int64_t t2 = int64_t(second);
  // An open file is asked directly and has to succeed. Other items are addressed by name, and
  // there "not supported" is accepted.
  if (m_file) {
    posix_sftm_request request{FileRequestCode("SFTM"), t1, t2, t1};
    m_file->IOCTL(&request);
    m_error = TakeFileError(*m_file);
    return;
  }
  posix_stme_request request{FileRequestCode("STME"), WorkingName(), t1, t2, t1};
  m_directory.IOCTL(&request);
  TakeDirectoryResult(true);
}

void RestoreTarget::SetUnixOwner(int32_t uid, int32_t gid) {
  if (HoldsFailure()) return;
  m_directory.SetUnixOwner(WorkingName(), uint32_t(uid), uint32_t(gid));
  TakeDirectoryResult(true);
}

void RestoreTarget::SetUnixPermissions(uint32_t mode) {
  if (HoldsFailure()) return;
  // Drops file type bits but keeps set-id and sticky ones: 0100755 becomes 0755.
  m_directory.SetUnixPermissions(WorkingName(), mode & 07777);
  TakeDirectoryResult(true);
}

void RestoreTarget::SetDefaultPermissions() {
  // Defaults are for items made by this restore; nodes and links are left out.
  const bool isNew = m_kind == FILE_TYPE_REGULAR || (m_kind == FILE_TYPE_DIRECTORY && m_newDirectory);
  if (!isNew) return;
  const int32_t mode = DefaultMode(m_kind == FILE_TYPE_DIRECTORY);
  if (mode >= 0) SetUnixPermissions(uint32_t(mode));
}

void RestoreTarget::SetSecondFlagWord(uint32_t value) {
  // No file or directory here answers these requests ("not supported"); the
  // word is offered to them, and their answer is not part of the restore.
  if (m_file)
    static_cast<void>(SetFileValue(m_file.get(), value));
  else
    static_cast<void>(SetFileValueByName(&m_directory, WorkingName(), value));
}

// Gives a restored file its final name. Items without a temporary name were created in place and
// need nothing here.
void RestoreTarget::Commit() {
  if (HoldsFailure() || m_temporaryName.empty()) return;
  // Closed before the rename, so no writing goes on under the final name.
  m_file.reset();
  m_directory.Rename(m_temporaryName.c_str(), m_name.c_str());
  m_error = TakeFileError(m_directory);
  // If the rename failed the name is kept, and the destructor then removes the temporary.
  if (!HoldsFailure()) m_temporaryName.clear();
}

// ---- processors ----------------------------------------------------------------

RestoreChunkProcessor::~RestoreChunkProcessor() = default;

CommonRestoreChunkProcessor::CommonRestoreChunkProcessor(std::unique_ptr<RestoreTarget> target)
    : m_target(std::move(target)) {}

// Handles no stream itself. RestoreWindowsStream takes "not supported" as leave to process the
// stream, an empty error as a stream already consumed, and any other error as the end of the
// restore.
Common::Error CommonRestoreChunkProcessor::ProcessWinntStream(i_file&, const WinntStreamHeader&, BackupProgress*) {
  return BACKUP_FAIL(FILE_ERROR_NOT_SUPPORTED, FILE_NOT_SUPPORTED, "ProcessWinntStream");
}

// The directory's path is known only if it can also be read; otherwise the bare name is returned.
// No separator is added between the two.
Common::UString CommonRestoreChunkProcessor::ItemPath() {
  Common::UString path;
  if (auto* readable = dynamic_cast<i_dir*>(&Target().Directory()))
    if (const unsigned short* dirPath = readable->GetDirPath()) path = dirPath;
  return path + Target().Name();
}

Common::Error CommonRestoreChunkProcessor::ProcessChunk(uint8_t type, i_file& chunk,
                                                        const BackupIoctlRequest& request) {
  // Creating the item and writing its data happen at once, while attributes, times, owner and mode
  // are only stored. DoRestore applies those after the last chunk, when the data can no longer
  // disturb them.
  RestoreTarget& target = Target();
  // Sixteen bytes hold the largest fixed chunk, the two 64-bit times.
  uint8_t bytes[16];
  switch (type) {
    case BACKUP_CHUNK_ATTRIBUTES:
      chunk.Read(bytes, 4);
      if (chunk.HoldsFailure()) return TakeFileError(chunk);
      m_attributes = int32_t(U32(bytes));
      if (uint32_t(m_attributes) & kBackupAttributeDirectory) target.MayCreateDirectory();
      return target.Failure();
    case BACKUP_CHUNK_WINDOWS_STREAM:
    case BACKUP_CHUNK_DATA: {
      // Data may arrive before any record has told the kind, and then it belongs to a regular
      // file.
      if (target.Kind() == -1) {
        target.MayCreateFile();
        if (target.HoldsFailure()) return target.Failure();
      }
      ro_file* file = target.FileTarget();
      if (file == nullptr) return Common::Error();  // another kind: no data
      Common::Error error = type == BACKUP_CHUNK_DATA ? RestorePlainStream(chunk, *file, request.progress)
                                                      : RestoreWindowsStream(chunk, *file, request.progress);
      if (error) return error;
      // Flushed before the error is taken, so a late write failure is charged to this chunk.
      file->Flush();
      return TakeFileError(*file);
    }
    case BACKUP_CHUNK_FOREIGN:
      // Acceptable only beside chunks that have already created the item; on its own it would
      // leave nothing restored.
      if (target.Kind() == -1) return BACKUP_FAIL(FILE_ERROR_NOT_SUPPORTED, FILE_NOT_SUPPORTED, "ProcessChunk");
      return Common::Error();
    case BACKUP_CHUNK_TIMES:
      if (request.flags & RESTORE_FLAG_NO_TIMES) return Common::Error();
      chunk.Read(bytes, 16);
      if (chunk.HoldsFailure()) return TakeFileError(chunk);
      m_firstTime = U64(bytes);
      m_secondTime = U64(bytes + 8);
      return Common::Error();
    case BACKUP_CHUNK_POSIX: return ProcessPosixRecord(chunk);
    case BACKUP_CHUNK_SECOND_FLAGS:
      chunk.Read(bytes, 4);
      if (chunk.HoldsFailure()) return TakeFileError(chunk);
      m_secondFlagWord = U32(bytes);
      return Common::Error();
    // Unknown chunk types are passed over without reading them.
    default: return Common::Error();
  }
}

// Reads the record written by BackupItem, stores its owner and mode for later and creates the item
// at once. Every length is checked against the record's size before the bytes are used.
Common::Error CommonRestoreChunkProcessor::ProcessPosixRecord(i_file& chunk) {
  RestoreTarget& target = Target();
  uint8_t header[kPosixRecordHeaderSize];
  chunk.Read(header, sizeof header);
  if (chunk.HoldsFailure()) return TakeFileError(chunk);
  const uint32_t size = U32(header);
  const uint32_t kind = U32(header + 4);
  // The size is checked before anything is allocated or read for it.
  if (size < kPosixRecordHeaderSize || size > kPosixRecordMaxSize)
    return BACKUP_FAIL(FILE_ERROR_CORRUPTED, FILE_CODE_CORRUPTED, "ProcessChunk");
  // The lower bound checked above keeps this subtraction from wrapping round.
  std::vector<uint8_t> extra(size - kPosixRecordHeaderSize);
  if (!extra.empty()) {
    chunk.Read(extra.data(), extra.size());
    if (chunk.HoldsFailure()) return TakeFileError(chunk);
  }
  // A size other than 0 also tells DoRestore that a record was seen.
  m_recordSize = size;
  m_recordKind = kind;
  m_recordUid = int32_t(U32(header + 8));
  m_recordGid = int32_t(U32(header + 12));
  m_recordMode = U32(header + 16);
  switch (kind) {
    case FILE_TYPE_REGULAR:
    case 6: target.MayCreateFile(); break;
    case FILE_TYPE_CHAR_DEVICE:
    case FILE_TYPE_BLOCK_DEVICE:
      if (size < kPosixRecordDeviceSize) return BACKUP_FAIL(FILE_ERROR_CORRUPTED, FILE_CODE_CORRUPTED, "ProcessChunk");
      // What follows the header starts with the major number, and the minor number lies four bytes
      // further on.
      target.MayCreateNode(kind, U32(extra.data()), U32(extra.data() + 4));
      break;
    case FILE_TYPE_FIFO:
    case FILE_TYPE_SOCKET: target.MayCreateNode(kind, 0, 0); break;
    case FILE_TYPE_SYMLINK: {
      // The u16 length, then the target and its NUL, all inside the record.
      const uint64_t length = extra.size() >= 2 ? U16(extra.data()) : 0;
      if (extra.size() < 2 || size < kPosixRecordLinkSize(length) || U16(extra.data() + 2 + 2 * length) != 0)
        return BACKUP_FAIL(FILE_ERROR_CORRUPTED, FILE_CODE_CORRUPTED, "ProcessChunk");
      Common::UString text;
      for (uint64_t i = 0; i < length; ++i) text.push_back(U16(extra.data() + 2 + 2 * i));
      target.MayCreateSymLink(text.c_str());
      break;
    }
    case FILE_TYPE_DIRECTORY: target.MayCreateDirectory(); break;
    default:
      AssertFailed("!\"What type is it? You shall create this item.\"", kSource, __LINE__);
      // An unknown kind is restored as a regular file unless an earlier chunk has already made the
      // item.
      if (target.Kind() == -1) target.MayCreateFile();
      break;
  }
  return target.Failure();
}

// Asks whether to go on when owner or mode can't be set: 0 refuses and 2 accepts. Without a
// progress object the failure is accepted.
int CommonRestoreChunkProcessor::Ask4SecurityWriting(BackupProgress* progress) {
  if (progress == nullptr) return 2;
  Common::Error error = BACKUP_FAIL(FILE_ERROR_SECURITY_WRITE, FILE_SECURITY_WRITE_FAILED, "Ask4SecurityWriting");
  error.AddReason(Target().Failure());
  const Common::UString path = ItemPath();
  return progress->AskAboutFailure(error, path.c_str());
}

// Owner, then mode. An owner that cannot be set still gets the mode, but
// never set-user-id or set-group-id bits for an owner the item does not have.
CommonRestoreChunkProcessor::OwnerOutcome CommonRestoreChunkProcessor::ApplyOwnerAndMode(BackupProgress* progress) {
  RestoreTarget& target = Target();
  // With an earlier failure SetUnixOwner does nothing, so that failure must not be taken for one
  // of the owner.
  const bool failedBefore = target.HoldsFailure();
  target.SetUnixOwner(m_recordUid, m_recordGid);
  if (!failedBefore && target.HoldsFailure()) {
    const Common::Error ownerFailure = target.Failure();
    // Cleared for a moment because SetUnixPermissions does nothing while a failure is held. The
    // owner's failure is put back afterwards and is the one asked about.
    target.ClearFailure();
    // 04755 becomes 0755: a set-user-id program must not run as whoever happens to own the
    // restored file.
    target.SetUnixPermissions(m_recordMode & ~uint32_t(06000));
    target.SetFailure(ownerFailure);
  } else {
    target.SetUnixPermissions(m_recordMode);
  }
  if (!target.HoldsFailure()) return OwnerOutcome::Applied;
  const int answer = Ask4SecurityWriting(progress);
  if (answer == 0) return OwnerOutcome::Refused;
  if (answer == 2) {
    // Accepted means forgotten: with the failure gone, the item can still be committed.
    target.ClearFailure();
    return OwnerOutcome::Accepted;
  }
  AssertFailed("false", kSource, __LINE__);
  // The failure stays in place for any other answer, so Commit does nothing and DoRestore returns
  // it.
  return OwnerOutcome::Pending;
}

// Restores one item: reads all chunks, then applies the stored metadata, then commits. A failure
// is kept in the target, where it stops the setters and Commit and lets the destructor clean up.
Common::Error CommonRestoreChunkProcessor::DoRestore(const BackupIoctlRequest& request) {
  RestoreTarget& target = Target();
  BackupProgress* progress = request.progress;
  if (request.source == nullptr) return BACKUP_FAIL(FILE_ERROR_READ, FILE_READ_FAILED, "DoRestore");
  for (;;) {
    if (target.HoldsFailure()) return target.Failure();
    if (Cancelled(progress)) {
      target.SetFailure(BACKUP_FAIL(FILE_ERROR_CANCELLED, FILE_CODE_CANCELLED, "DoRestore"));
      return target.Failure();
    }
    uint8_t type = 0;
    std::unique_ptr<i_file> chunk = request.source->NextChunk(type);
    // Null means the end or a failure; the check after the loop tells them apart.
    if (!chunk) break;
    Common::Error error = ProcessChunk(type, *chunk, request);
    if (error) {
      target.SetFailure(error);
      return error;
    }
  }
  // A source that stopped on a failure did not reach the end.
  if (request.source->HoldsFailure()) {
    target.SetFailure(TakeFileError(*request.source));
    return target.Failure();
  }
  // No chunk created anything, so the item is an empty regular file.
  if (target.Kind() == -1) {
    target.MayCreateFile();
    if (target.HoldsFailure()) return target.Failure();
  }
  // -1 marks that no attributes chunk came.
  if (m_attributes != -1) target.SetDOSAttributes(uint32_t(m_attributes));
  if (m_firstTime != 0 || m_secondTime != 0) target.SetTimes(m_firstTime, m_secondTime);
  bool skipFlagWord = false;
  if (m_recordSize >= kPosixRecordHeaderSize) {
    switch (ApplyOwnerAndMode(progress)) {
      case OwnerOutcome::Refused: return target.Failure();
      // After an accepted owner failure the flag word isn't tried either.
      case OwnerOutcome::Accepted: skipFlagWord = true; break;
      case OwnerOutcome::Applied:
      case OwnerOutcome::Pending: break;  // a kept failure is the result
    }
  } else {
    target.SetDefaultPermissions();
  }
  if (m_secondFlagWord != 0 && !skipFlagWord) target.SetSecondFlagWord(m_secondFlagWord);
  if (!target.HoldsFailure()) FinishItem();
  // Last, so the file appears under its final name with its metadata already in place.
  target.Commit();
  return target.Failure();
}

// Copies the chunk into the file in blocks until a read returns nothing. Cancelling is checked
// both before the read and before the write.
Common::Error RestorePlainStream(i_file& chunk, o_file& file, BackupProgress* progress) {
  std::vector<uint8_t> buffer(kBackupBlockSize);
  for (;;) {
    if (Cancelled(progress)) return BACKUP_FAIL(FILE_ERROR_CANCELLED, FILE_CODE_CANCELLED, "RestorePlainStream");
    uint64_t count = 0;
    chunk.Read(buffer.data(), buffer.size(), count);
    if (chunk.HoldsFailure()) return TakeFileError(chunk);
    if (count == 0) return Common::Error();
    if (Cancelled(progress)) return BACKUP_FAIL(FILE_ERROR_CANCELLED, FILE_CODE_CANCELLED, "RestorePlainStream");
    file.Write(buffer.data(), count);
    if (file.HoldsFailure()) return TakeFileError(file);
    if (progress != nullptr) progress->ReportProgress(count);
  }
}

// Reads a sequence of headers, each followed by its name and content. Unnamed data and sparse
// blocks are written at their offsets and everything else is skipped, unless ProcessWinntStream
// takes it first.
Common::Error CommonRestoreChunkProcessor::RestoreWindowsStream(i_file& chunk, ro_file& file,
                                                                BackupProgress* progress) {
  auto corrupted = [](uint32_t line) {
    return Fail(FILE_ERROR_CORRUPTED, MSG_FILE_CODE_CORRUPTED, "RestoreWindowsStream", line);
  };
  auto cancelled = [](uint32_t line) {
    return Fail(FILE_ERROR_CANCELLED, MSG_FILE_CODE_CANCELLED, "RestoreWindowsStream", line);
  };
  std::vector<uint8_t> buffer(kBackupBlockSize);
  // position is where the file stands and end is where the latest block ends. They differ only
  // after an empty block placed beyond the data.
  uint64_t position = 0;
  uint64_t end = 0;
  for (;;) {
    uint8_t bytes[kWinntStreamHeaderSize];
    uint64_t count = 0;
    chunk.Read(bytes, sizeof bytes, count);
    if (chunk.HoldsFailure()) return TakeFileError(chunk);
    if (count == 0) {
      // Data up to 4096 and an empty block at 65536 give a seek of 61439 bytes, to offset 65535.
      // The zero byte written there makes the file 65536 bytes long.
      if (position < end) {
        // A final hole: one zero byte at its end gives the file its size.
        file.SeekCurrent(int64_t(end - position - 1));
        const uint8_t zero = 0;
        file.Write(&zero, 1);
        if (file.HoldsFailure()) return TakeFileError(file);
      }
      return Common::Error();
    }
    // No bytes at all is a proper end, but a partial header means the stream was cut off.
    if (count < sizeof bytes)
      return Fail(FILE_ERROR_END_OF_FILE, MSG_FILE_END_REACHED, "RestoreWindowsStream", __LINE__);
    const WinntStreamHeader header{U32(bytes), U32(bytes + 4), U64(bytes + 8), U32(bytes + 16)};
    Common::Error offered = ProcessWinntStream(chunk, header, progress);
    if (!offered) continue;
    if (offered.GetCode() != FILE_ERROR_NOT_SUPPORTED) return offered;

    uint64_t offset = 0;
    uint64_t size = header.size;
    if (header.nameSize == 0 && header.id == kWinntStreamData) {
      offset = 0;
    } else if (header.nameSize == 0 && header.id == kWinntStreamSparseBlock) {
      if (size < 8) return corrupted(__LINE__);
      chunk.Read(bytes, 8);
      if (chunk.HoldsFailure()) return TakeFileError(chunk);
      offset = U64(bytes);
      // The size includes the 8 bytes of the offset: a size of 108 leaves 100 bytes of data.
      size -= 8;
    } else {
      // Any other stream, named ones included, is skipped.
      if (size > std::numeric_limits<uint64_t>::max() - header.nameSize) return corrupted(__LINE__);
      // The name's bytes are counted apart from the size, so both are skipped together.
      uint64_t left = size + header.nameSize;
      while (left > 0) {
        if (Cancelled(progress)) return cancelled(__LINE__);
        const uint64_t block = left < buffer.size() ? left : buffer.size();
        chunk.Read(buffer.data(), block);
        if (chunk.HoldsFailure()) return TakeFileError(chunk);
        left -= block;
      }
      continue;
    }
    // File offsets are signed 64-bit: the block must end below 2^63.
    constexpr uint64_t kMaxOffset = uint64_t(std::numeric_limits<int64_t>::max());
    // Blocks must come in rising order without overlap, since the file is only moved forwards.
    // Subtracting from the maximum avoids a sum that could wrap.
    if (offset < end || offset > kMaxOffset || size > kMaxOffset - offset) return corrupted(__LINE__);
    end = offset + size;
    // An empty block moves only end; if nothing follows, the final hole is filled in when the
    // chunk ends.
    if (size == 0) continue;
    if (position < offset) {
      // The gap is passed over without writing, so it reads as zeros and can stay a hole on disk.
      file.SeekCurrent(int64_t(offset - position));
      if (file.HoldsFailure()) return TakeFileError(file);
    }
    uint64_t left = size;
    while (left > 0) {
      const uint64_t block = left < buffer.size() ? left : buffer.size();
      if (Cancelled(progress)) return cancelled(__LINE__);
      chunk.Read(buffer.data(), block);
      if (chunk.HoldsFailure()) return TakeFileError(chunk);
      if (Cancelled(progress)) return cancelled(__LINE__);
      file.Write(buffer.data(), block);
      if (file.HoldsFailure()) return TakeFileError(file);
      if (progress != nullptr) progress->ReportProgress(block);
      left -= block;
    }
    // Only written data moves position, so the next gap is measured from the file's real place.
    position = end;
  }
}

}  // namespace RestoreHelpers

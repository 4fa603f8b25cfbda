// Backup and restore of one item below a POSIX directory.
#include "core/file/unix/posix_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "core/common/resource/message_table.h"
#include "core/file/backup_error.h"
#include "core/file/unix/native_name.h"
#include "core/file/utils.h"

namespace {

constexpr const char kSource[] = "core/file/unix/posix_backup";
// The one attribute that RestoreXattrs holds back for FinishItem.
constexpr const char kCapabilityAttribute[] = "security.capability";

Common::ErrorLocation At(const char* label, uint32_t line) { return Common::MakeErrorLocation(kSource, label, line); }

Common::Error Fail(uint32_t code, MessageId text, const char* label, uint32_t line) {
  return Common::Error(code, GetMessageText(text), At(label, line));
}

// Numbers in the chunks are little-endian whatever the machine: bytes 34 12 (hex) give 0x1234.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint64_t U64(const uint8_t* p) {
  uint64_t v = 0;
  // Starts at the highest byte, which is stored last.
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The root already ends in a slash: "/" and "etc" give "/etc", not "//etc".
std::string Joined(const std::string& directory, const std::string& name) {
  return directory == "/" ? directory + name : directory + "/" + name;
}

// The process's umask, read without changing it (umask(2) would, for a
// moment, for every thread).
mode_t CurrentUmask() {
  // The "e" keeps the descriptor from being inherited by a program started meanwhile by another
  // thread.
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned value = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr)
      found = std::sscanf(line, "Umask: %o", &value) == 1;
    std::fclose(status);
    if (found) return mode_t(value & 0777);
  }
  // Used when /proc is not mounted or the status has no such line.
  return 022;
}

// Chunk 7: one record per attribute, each in a buffer of its own.
Common::Error BackupXattrs(const std::string& path, BackupChunkWriter& writer) {
  std::vector<char> names;
  // An unreadable list and an empty one look alike here, and both leave the chunk without records
  // and the backup without an error.
  if (!GetXAttrNameList(path, names)) return Common::Error();
  // The list holds names that each end in a zero byte: for "user.a" and "user.b" the offset goes
  // from 0 to 7 to 14, where the loop ends.
  for (size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    const size_t nameLength = strnlen(name, names.size() - at);
    at += nameLength + 1;
    if (nameLength == 0) continue;
    // A size of 0 asks for the length of the value without reading it.
    const ssize_t size = GetXattr(path, name, nullptr, 0);
    if (size < 0)
      return MakePosixFileError(FILE_ERROR_READ, GetMessageText(MSG_FILE_READ_FAILED), path.c_str(), name,
                                At("GetXattr", __LINE__));
    // A record is the name length (2 bytes, terminator included), the value length (8 bytes), the
    // name and the value. For "user.a" with a 3-byte value the stored lengths are 7 and 3.
    // RestoreXattrs reads this layout, so the two must change together.
    const size_t header = kXattrRecordHeaderSize + nameLength + 1;
    std::unique_ptr<raw_data> buffer = writer.GetBuffer(header + size_t(size));
    // The buffer may come back shorter than asked for, which must be caught before the copies
    // below.
    if (!buffer || buffer->length < header + size_t(size))
      return Fail(FILE_ERROR_NO_MEMORY, MSG_FILE_NO_MEMORY, "PosixBackupFile", __LINE__);
    uint8_t* p = buffer->Payload();
    std::memcpy(p + kXattrRecordHeaderSize, name, nameLength + 1);
    const ssize_t read = GetXattr(path, name, p + header, size_t(size));
    if (read < 0)
      return MakePosixFileError(FILE_ERROR_READ, GetMessageText(MSG_FILE_READ_FAILED), path.c_str(), name,
                                At("GetXattr", __LINE__));
    // The value may have shrunk since its size was asked: record what was read.
    PutU16(p, uint16_t(nameLength + 1));
    PutU64(p + 2, uint64_t(read));
    // Cuts the record to the bytes really filled; otherwise the next record would not start where
    // the stored lengths say.
    buffer->length = header + size_t(read);
    writer.WriteBuffer(std::move(buffer));
    if (writer.HoldsFailure()) return TakeFileError(writer);
  }
  return Common::Error();
}

// Writes a whole chunk of exactly 4 bytes, low byte first. The writer lives only in this call, so
// its error is taken before returning.
Common::Error WriteU32Chunk(BackupChunkSink& sink, uint8_t type, uint32_t value) {
  std::unique_ptr<BackupChunkWriter> writer = sink.CreateChunkWriter(type);
  if (!writer) return TakeFileError(sink);
  std::unique_ptr<raw_data> buffer = writer->GetBuffer(4);
  // Checked for length too, since the loop below writes 4 bytes in any case.
  if (!buffer || buffer->length < 4) return Fail(FILE_ERROR_NO_MEMORY, MSG_FILE_NO_MEMORY, "PosixBackupFile", __LINE__);
  for (int i = 0; i < 4; ++i) buffer->Payload()[i] = uint8_t(value >> (8 * i));
  buffer->length = 4;
  writer->WriteBuffer(std::move(buffer));
  return TakeFileError(*writer);
}

// A restored regular file is written into a hidden sibling made with
// O_EXCL|O_NOFOLLOW, so that nothing already at the name, nor a link planted
// there, is opened or truncated.
class PosixRestoreTarget : public RestoreHelpers::RestoreTarget {
 public:
  PosixRestoreTarget(posix_dir& directory, const Common::UString& name)
      : RestoreTarget(directory, name), m_posixDirectory(directory) {}

 protected:
  std::unique_ptr<rio_file> CreateTemporaryFile(Common::UString& temporaryName) override {
    // One generator per thread, seeded once, so no lock is needed.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 64; ++attempt) {
      char name[32];
      // Seven characters would not be enough of a check on size: ".rstr-" and 16 hex digits make
      // 22 characters, which fit the buffer with their terminator.
      std::snprintf(name, sizeof name, ".rstr-%016llx", static_cast<unsigned long long>(random()));
      const std::string path = Joined(m_posixDirectory.GetNativePath(), name);
      // Mode 0600 keeps other users out of the contents while they are being written.
      posix_file* file = m_posixDirectory.Open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, false, 0600);
      if (file != nullptr) {
        // The name is plain ASCII, so each char widens to one UTF-16 unit.
        temporaryName.assign(name, name + std::strlen(name));
        return std::unique_ptr<rio_file>(file);
      }
      // Only a taken name is worth another try with a new number; any other failure would repeat
      // itself.
      if (m_posixDirectory.PendingError().GetCode() != FILE_ERROR_ALREADY_EXISTS) return nullptr;
    }
    return nullptr;
  }

  // Example: a umask of 027 gives 0640 for a file and 0750 for a directory.
  int32_t DefaultMode(bool directory) override { return int32_t((directory ? 0755 : 0644) & ~CurrentUmask()); }

 private:
  posix_dir& m_posixDirectory;
};

}  // namespace

// Returns true only with a complete, non-empty list. The first call asks for the size and the
// second fetches the names; names is left empty on every false result.
bool GetXAttrNameList(const std::string& path, std::vector<char>& names) {
  names.clear();
  const ssize_t size = llistxattr(path.c_str(), nullptr, 0);
  if (size <= 0) return false;
  names.resize(size_t(size));
  const ssize_t again = llistxattr(path.c_str(), names.data(), names.size());
  // Catches a failed second call as well as a list that changed size in between.
  if (again != size) {
    names.clear();
    return false;
  }
  return true;
}

// The l variant reads the attributes of a symbolic link itself, not those of its target. With a
// null value and size 0 it returns the length; a negative result leaves the reason in errno.
ssize_t GetXattr(const std::string& path, const char* name, void* value, size_t size) {
  return lgetxattr(path.c_str(), name, value, size);
}

// Writes the common chunks first, then the attributes, then the flags. A null name means the
// directory itself. The first error in the common or attribute part ends the backup of the item.
Common::Error PosixBackupFile(posix_dir& directory, const unsigned short* name, const BackupIoctlRequest& request) {
  Common::Error error = CommonBackupFile(directory, name, request);
  if (error) return error;
  std::unique_ptr<i_dir::iterator> item(name != nullptr ? directory.GetIterator(name) : directory.GetSelfIterator());
  if (!item) return TakeFileError(directory);
  std::string path = directory.GetNativePath();
  // With a name, path is replaced by the item's own path; without one it stays the directory's.
  if (name != nullptr && !directory.ResolveName(name, path)) return TakeFileError(directory);
  BackupChunkSink& sink = *request.sink;
  {
    // The block ends the writer's life before the flag chunks ask the sink for theirs.
    std::unique_ptr<BackupChunkWriter> writer = sink.CreateChunkWriter(BACKUP_CHUNK_XATTRS);
    if (!writer) {
      error = TakeFileError(sink);
      // A sink may refuse a writer without leaving an error; returning the empty error then would
      // look like success.
      return error ? error : Fail(FILE_ERROR_WRITE, MSG_FILE_WRITE_FAILED, "PosixBackupFile", __LINE__);
    }
    if ((error = BackupXattrs(path, *writer))) return error;
  }
  const uint32_t kind = item->GetType();
  // Other kinds, such as links and devices, get no flag chunks.
  if (kind == FILE_TYPE_REGULAR || kind == FILE_TYPE_DIRECTORY) {
    // Items whose flags cannot be asked for simply have none, and these two
    // chunks are extras: a failure to write them does not fail the item.
    uint32_t flags = 0;
    // A value of 0 is not written, so a missing chunk and cleared flags are the same to a reader.
    if (!GetUnixFileFlags(&directory, name, flags) && flags != 0)
      static_cast<void>(WriteU32Chunk(sink, BACKUP_CHUNK_UNIX_FLAGS, flags));
    uint32_t value = 0;
    if (!GetFileValueByName(&directory, name, value) && value != 0)
      static_cast<void>(WriteU32Chunk(sink, BACKUP_CHUNK_SECOND_FLAGS, value));
  }
  return Common::Error();
}

PosixRestoreChunkProcessor::PosixRestoreChunkProcessor(posix_dir& directory, const Common::UString& name)
    : CommonRestoreChunkProcessor(std::make_unique<PosixRestoreTarget>(directory, name)),
      m_directory(directory),
      m_dirPath(directory.GetDirPath()),
      m_name(name) {}

Common::Error PosixRestoreChunkProcessor::ProcessChunk(uint8_t type, i_file& chunk, const BackupIoctlRequest& request) {
  // Attributes are set through paths, so a directory without one is refused at the first chunk,
  // whatever its type.
  if (m_dirPath.empty()) return Fail(FILE_ERROR_READ, MSG_FILE_READ_FAILED, "ProcessChunk", __LINE__);
  // The common part sees each chunk first, attribute chunks included, and its error stops the
  // chunk before any attribute is set.
  Common::Error error = CommonRestoreChunkProcessor::ProcessChunk(type, chunk, request);
  if (error) return error;
  if (type == BACKUP_CHUNK_XATTRS) return RestoreXattrs(chunk);
  return Common::Error();
}

// Attributes are set on the item as it is now (a regular file's temporary
// sibling); failures name the item itself.
std::string PosixRestoreChunkProcessor::WorkingPath() {
  return Joined(m_directory.GetNativePath(), ConvertToNative(Target().WorkingName()));
}

std::string PosixRestoreChunkProcessor::ItemNativePath() {
  return Joined(m_directory.GetNativePath(), ConvertToNative(m_name.c_str()));
}

// Linux drops file capabilities when the owner of a file changes, so this attribute has to be set
// last. The function returns nothing, so a failure is handed to the target.
void PosixRestoreChunkProcessor::FinishItem() {
  if (!m_hasCapability) return;
  if (lsetxattr(WorkingPath().c_str(), kCapabilityAttribute, m_capability.data(), m_capability.size(), 0) != 0)
    Target().SetFailure(MakePosixFileError(FILE_ERROR_WRITE, GetMessageText(MSG_FILE_WRITE_FAILED),
                                           ItemNativePath().c_str(), kCapabilityAttribute, At("SetXattr", __LINE__)));
}

// Reads records until the chunk ends and sets each attribute at once, except the capability.
// Attributes set before a failing record are not taken back here.
Common::Error PosixRestoreChunkProcessor::RestoreXattrs(i_file& chunk) {
  // Both paths are worked out once, so the working name must not change while the chunk is read.
  const std::string path = WorkingPath();
  const std::string itemPath = ItemNativePath();
  std::vector<uint8_t> value;
  for (;;) {
    uint8_t header[kXattrRecordHeaderSize];
    uint64_t count = 0;
    chunk.Read(header, sizeof header, count);
    if (chunk.HoldsFailure()) return TakeFileError(chunk);
    // Nothing read at a record boundary is the normal end; a partly read header, tested next, is a
    // truncated chunk.
    if (count == 0) return Common::Error();
    if (count < sizeof header) return Fail(FILE_ERROR_END_OF_FILE, MSG_FILE_END_REACHED, "ProcessChunk", __LINE__);
    // Counts the terminator, so the shortest valid length is 1, an empty name.
    const uint16_t nameLength = U16(header);
    const uint64_t valueLength = U64(header + 2);
    // Checked before anything is allocated or read for them.
    if (nameLength < 1 || nameLength > kXattrMaxNameLength || valueLength > kXattrMaxValueLength)
      return Fail(FILE_ERROR_CORRUPTED, MSG_FILE_CODE_CORRUPTED, "ProcessChunk", __LINE__);
    // Large enough for any length that passed the check above.
    char name[kXattrMaxNameLength];
    chunk.Read(name, nameLength);
    if (chunk.HoldsFailure()) return TakeFileError(chunk);
    // The terminator is forced and not taken from the record, so strcmp and lsetxattr stop inside
    // the buffer. A name stored without its zero loses its last character: "user.a" with length 6
    // becomes "user.".
    name[nameLength - 1] = 0;
    // The vector is reused between records; resizing makes it exactly as long as this value, and
    // an empty value skips the read.
    value.resize(size_t(valueLength));
    if (!value.empty()) {
      chunk.Read(value.data(), value.size());
      if (chunk.HoldsFailure()) return TakeFileError(chunk);
    }
    // Before the item is made, whatever is at the name is not the item and
    // keeps its attributes: the record fails as on a missing item.
    const bool itemMissing = Target().Kind() == -1;
    if (!itemMissing && std::strcmp(name, kCapabilityAttribute) == 0) {
      m_hasCapability = true;  // set by FinishItem, after the owner
      // Copied, because the next record overwrites value. A second capability record would replace
      // the first.
      m_capability = value;
      continue;
    }
    // No system call was made in this case, so errno is set by hand for MakePosixFileError, which
    // turns it into FILE_ERROR_NOT_FOUND.
    if (itemMissing) errno = ENOENT;
    if (itemMissing || lsetxattr(path.c_str(), name, value.data(), value.size(), 0) != 0) {
      // Built straight after the failed call, while errno is still its own. The code tested below
      // comes from that mapping: only EOPNOTSUPP excuses the label, while a refused permission
      // still fails the chunk.
      Common::Error failure = MakePosixFileError(FILE_ERROR_WRITE, GetMessageText(MSG_FILE_WRITE_FAILED),
                                                 itemPath.c_str(), name, At("SetXattr", __LINE__));
      // The one label a system without that security module cannot take.
      if (failure.GetCode() == FILE_ERROR_NOT_SUPPORTED && std::strcmp(name, "security.selinux") == 0) continue;
      return failure;
    }
  }
}

// Finds the directory that holds the item, runs the chunk processor there and wraps a failure in
// an error that names the item. A null name and an empty one are treated alike.
Common::Error PosixRestoreFile(posix_dir& directory, const unsigned short* name, const BackupIoctlRequest& request) {
  Common::Error error;
  Common::UString leaf;
  if (name != nullptr) leaf = name;
  if (leaf.empty()) {
    // Restoring the directory itself is not provided.
    error = Fail(FILE_ERROR_NOT_SUPPORTED, MSG_FILE_NOT_SUPPORTED, "PosixRestoreFile", __LINE__);
  } else {
    // The item is rebuilt in its own directory, where its temporary sibling
    // can be renamed over it.
    std::unique_ptr<posix_dir> parent;
    // Points to the given directory or to the one owned by parent. The processor keeps a reference
    // to it, so parent is declared outside the processor's block.
    posix_dir* home = &directory;
    const size_t slash = leaf.rfind('/');
    if (slash != Common::UString::npos) {
      // OpenParentDir moves this pointer to the part of the name that it did not use, which
      // becomes the leaf.
      const unsigned short* rest = name;
      parent.reset(directory.OpenParentDir(&rest));
      // This error goes back as it is, without the item's properties added below.
      if (!parent) return TakeFileError(directory);
      home = parent.get();
      leaf = rest;
    }
    // Nothing is left to restore when the name has no part after its directory.
    if (leaf.empty()) {
      error = Fail(FILE_ERROR_NOT_SUPPORTED, MSG_FILE_NOT_SUPPORTED, "PosixRestoreFile", __LINE__);
    } else {
      PosixRestoreChunkProcessor processor(*home, leaf);
      error = processor.DoRestore(request);
    }
  }
  if (!error) return error;
  // Keeps the original code, so callers can still test for it, and carries the name as it was
  // passed in, not just the leaf. The original error is attached as the reason, which preserves
  // its own location and paths.
  Common::Error named = MakeItemError(error.GetCode(), error.GetText().c_str(), At("PosixRestoreFile", __LINE__),
                                      directory.GetDirPath(), name);
  named.AddReason(error);
  return named;
}

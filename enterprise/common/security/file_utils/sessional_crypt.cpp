/*
 * Encrypts a byte block into a store directory and reads it back. Encryptor and decryptor each
 * open a core session on first use, from the store's meta record, and keep its id until they are
 * destroyed. Access to the store follows one sequence: check the location, make sure that the lock
 * file exists, take the lock, then read or write. Errors that the security core returns through
 * out-parameters are rethrown here.
 */
#include "enterprise/common/security/file_utils/sessional_crypt.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "core/common/resource/message_table.h"
#include "core/common/text_conversion.h"
#include "core/file/unix/posixsp.h"
#include "enterprise/common/file_utils/file_io.h"
#include "enterprise/common/file_utils/os_path.h"
#include "enterprise/common/security/core/impl/crypto_binding.h"
#include "enterprise/common/security/core/impl/scrambler_crypt.h"
#include "enterprise/common/security/core/impl/scrambler_meta.h"
#include "enterprise/common/security/core/security_core.h"

namespace FileUtils {
namespace {

#define STORE_HERE \
  ::Common::MakeErrorLocation("enterprise/common/security/file_utils/sessional_crypt", __func__, __LINE__)

// StorePath picks by index, so the order matters: 0 is the lock file, 1 the meta record, 2 the
// data. Name "n" with index 1 gives "n.secmeta".
const char* const kSuffixes[] = {".seclock", ".secmeta", ".secdata"};

Common::UString StorePath(const Common::UString& directory, const Common::UString& name, int which) {
  return JoinFileName(directory, name + ToUtf16(kSuffixes[which]));
}

// The file layer's form of a refusal, with errno `err`.
[[noreturn]] void Refuse(int err, const std::string& path) {
  errno = err;
  throw MakePosixFileError(FILE_ERROR_ACCESS_DENIED, GetMessageText(MSG_FILE_ACCESS_DENIED), path.c_str(), nullptr,
                           STORE_HERE);
}

// The store's directory and files must be beyond other users' reach before
// anything is created or read there.
void CheckStoreLocation(const Common::UString& directory, const Common::UString& name) {
  std::unique_ptr<posix_dir> dir(OpenPathDirectory(directory));
  const std::string& native = dir->GetNativePath();
  struct stat st = {};
  // lstat does not follow a final link, so a link to a directory fails the S_ISDIR test below.
  if (lstat(native.c_str(), &st) != 0) return;  // the lock-file step reports it
  if (!S_ISDIR(st.st_mode)) Refuse(ENOTDIR, native);
  // Mode 0755 passes when root owns the directory; 0775 is refused for its group write bit.
  if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) Refuse(EACCES, native);
  for (int which = 0; which < 3; ++which) {
    const Common::UString path = StorePath(directory, name, which);
    const unsigned short* cursor = path.c_str();
    std::unique_ptr<posix_dir> parent(OpenPathParentDirectory(&cursor));
    std::string file;
    if (!parent->ResolveName(cursor, file)) throw TakeFileError(*parent);
    // A file that is not there yet is acceptable, as in a store before its first Encrypt.
    if (lstat(file.c_str(), &st) != 0) continue;
    // Tested before S_ISREG so that a link is reported as ELOOP and not as the general EACCES.
    if (S_ISLNK(st.st_mode)) Refuse(ELOOP, file);
    if (!S_ISREG(st.st_mode)) Refuse(EACCES, file);
  }
}

// Opens the lock file without following a link; errors unchanged.
std::unique_ptr<posix_file> OpenLockFile(const Common::UString& path, int flags) {
  const unsigned short* cursor = path.c_str();
  std::unique_ptr<posix_dir> dir(OpenPathParentDirectory(&cursor));
  std::unique_ptr<i_dir::iterator> self(dir->GetSelfIterator());
  if (dir->HoldsFailure()) throw TakeFileError(*dir);
  if (self && self->HoldsFailure()) throw TakeFileError(*self);
  std::string native;
  if (!dir->ResolveName(cursor, native)) throw TakeFileError(*dir);
  // O_NOFOLLOW makes the open itself fail on a link, even one put there after CheckStoreLocation
  // looked.
  std::unique_ptr<posix_file> file(dir->Open(native, flags | O_NOFOLLOW, true, 0600));
  if (!file) throw TakeFileError(*dir);
  struct stat st = {};
  // fstat asks about the file that was actually opened, whatever the path names by now.
  if (fstat(file->GetDescriptor(), &st) != 0 || !S_ISREG(st.st_mode)) Refuse(EACCES, native);
  return file;
}

// Unlocks the mutex on every way out.
struct MutexHold {
  Common::Mutex& mutex;
  explicit MutexHold(Common::Mutex& m) : mutex(m) { mutex.Lock(); }
  ~MutexHold() { mutex.Unlock(); }
};

// Opens a session from the store's meta record; the encryptor makes the
// record first when there is none.
std::uint32_t OpenStoreSession(const Common::UString& directory, const Common::UString& name, bool create) {
  CheckStoreLocation(directory, name);
  // The handle comes first because FileWriteLock opens the lock file without O_CREAT.
  FileLockHandle handle(StorePath(directory, name, 0));
  FileWriteLock lock(handle);
  const Common::UString metaPath = StorePath(directory, name, 1);
  // Tested under the exclusive lock: of two encryptors starting on an empty store, the second
  // waits and then finds the first one's record. A second record would carry a different seed.
  if (create && !FileExist(metaPath)) {
    std::string utf8;
    Utf16ToUtf8(utf8, name.c_str(), name.size());
    WriteBinaryFile(metaPath, MakeSessionMeta(utf8));
  }
  const Core::SizedBuffer meta = ReadBinaryFile(metaPath);
  std::uint32_t id = 0;
  Common::UString keyName;
  Common::Error error;
  SecurityCoreOpenSession(meta.data.get(), meta.size, id, keyName, error);
  // Thrown before an id is returned, so the caller's m_sessionId stays 0 and its next call tries
  // again.
  if (!error.IsEmpty()) throw error;
  return id;
}

void AppendJsonString(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 would be negative, compare below 0x20 and be
    // escaped by mistake.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

// The opened file is dropped at once; creating it is the whole purpose, and the lock classes open
// it again for themselves.
FileLockHandle::FileLockHandle(const Common::UString& path) : m_path(path) { OpenLockFile(path, O_RDWR | O_CREAT); }

FileReadLock::FileReadLock(const FileLockHandle& handle) {
  std::unique_ptr<posix_file> file = OpenLockFile(handle.GetPath(), O_RDONLY);
  file->LockShared(0, 1, true);
  // m_file is set only after the lock is known to be held, so a constructed object stands for a
  // real lock.
  if (file->HoldsFailure()) throw TakeFileError(*file);
  m_file = std::move(file);
}

FileReadLock::~FileReadLock() = default;

FileWriteLock::FileWriteLock(const FileLockHandle& handle) {
  // Opened for writing as well, which a POSIX exclusive record lock requires of its descriptor.
  std::unique_ptr<posix_file> file = OpenLockFile(handle.GetPath(), O_RDWR);
  file->LockExclusive(0, 1, true);
  if (file->HoldsFailure()) throw TakeFileError(*file);
  m_file = std::move(file);
}

FileWriteLock::~FileWriteLock() = default;

// Draws a 128-byte random seed and writes a JSON text holding the seed's MD5 and the name, such as
// {"MD5":"...","Key":"n"}. The base64 form of that text and the seed itself become the two parts
// of a container, which is then scrambled with Blowfish in CFB mode.
Core::SizedBuffer MakeSessionMeta(const std::string& name) {
  Core::SizedBuffer seed;
  Common::Error error;
  SecurityCoreRandBytes(128, seed, error);
  if (!error.IsEmpty()) throw error;
  std::string json = "{\"MD5\":\"" + Scrambler::Md5Text(seed.data.get(), seed.size) + "\",\"Key\":";
  AppendJsonString(json, name);
  json += '}';
  const Core::SizedBuffer part1 = Scrambler::EncodeBase64Buffer(Core::SizedBuffer::Copy(json.data(), json.size()));
  Core::SizedBuffer container = Scrambler::BuildEncryptedData(Scrambler::kCryptMethodSessionMeta, part1, seed);
  Core::SizedBuffer scrambled =
      Scrambler::BlowfishCfbCrypt(container.data.get(), container.size, Scrambler::Direction::Encrypt);
  // The plain seed and container are wiped once the scrambled copy exists; doing it earlier would
  // destroy the input of that step.
  Security::Cleanse(seed.data.get(), seed.size);
  Security::Cleanse(container.data.get(), container.size);
  return scrambled;
}

// Touches no file: id 0 stands for "no session yet", and the first Encrypt opens one.
SessionalEncryptor::SessionalEncryptor(const Common::UString& directory, const Common::UString& name)
    : m_sessionId(0), m_directory(directory), m_name(name) {
  m_mutex.Init();
}

SessionalEncryptor::~SessionalEncryptor() {
  if (m_sessionId != 0) SecurityCoreCloseSession(m_sessionId);
  m_mutex.Destroy();
}

// The mutex lets concurrent first calls open one session between them; the later caller finds the
// id set and returns. If opening throws, MutexHold still unlocks.
void SessionalEncryptor::OpenSession() {
  MutexHold hold(m_mutex);
  if (m_sessionId != 0) return;
  m_sessionId = OpenStoreSession(m_directory, m_name, true);
}

void SessionalEncryptor::Encrypt(const Core::SizedBuffer& value) {
  // A value that Decrypt would refuse is refused before any file is touched.
  Scrambler::CheckRawDataSize(value.size);
  OpenSession();
  Core::SizedBuffer result;
  Common::Error error;
  SecurityCoreEncrypt(m_sessionId, value.data.get(), value.size, result, error);
  if (!error.IsEmpty()) throw error;
  // Checked again because OpenSession returns early once a session exists, and the directory may
  // have changed since then.
  CheckStoreLocation(m_directory, m_name);
  FileLockHandle handle(StorePath(m_directory, m_name, 0));
  FileWriteLock lock(handle);
  WriteBinaryFile(StorePath(m_directory, m_name, 2), result);
}

SessionalDecryptor::SessionalDecryptor(const Common::UString& directory, const Common::UString& name)
    : m_sessionId(0), m_directory(directory), m_name(name) {
  m_mutex.Init();
}

SessionalDecryptor::~SessionalDecryptor() {
  if (m_sessionId != 0) SecurityCoreCloseSession(m_sessionId);
  m_mutex.Destroy();
}

// Passes false for create, so reading never makes a meta record; one must already exist from an
// encryptor.
void SessionalDecryptor::OpenSession() {
  MutexHold hold(m_mutex);
  if (m_sessionId != 0) return;
  m_sessionId = OpenStoreSession(m_directory, m_name, false);
}

Core::SizedBuffer SessionalDecryptor::Decrypt() {
  OpenSession();
  Core::SizedBuffer content;
  {
    // The inner block ends the shared lock as soon as the bytes are in memory, so writers do not
    // wait for the decryption.
    CheckStoreLocation(m_directory, m_name);
    FileLockHandle handle(StorePath(m_directory, m_name, 0));
    FileReadLock lock(handle);
    content = ReadBinaryFile(StorePath(m_directory, m_name, 2));
  }
  Core::SizedBuffer result;
  Common::Error error;
  SecurityCoreDecrypt(m_sessionId, content.data.get(), content.size, result, error);
  if (!error.IsEmpty()) throw error;
  return result;
}

}  // namespace FileUtils

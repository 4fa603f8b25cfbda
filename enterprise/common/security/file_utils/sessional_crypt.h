#pragma once
// The secured-file store: one byte block kept encrypted at rest in a
// directory D under a name N, in three files:
//   N.seclock  empty; byte-range locks on its first byte serialise all users
//   N.secmeta  the scrambled session-meta record (made once, never rewritten)
//   N.secdata  the sessional-data container of the last Encrypt
// All three are 0600 and never links; D must be a real directory owned by
// root and writable by neither group nor others, else nothing is touched.
// Every failure is thrown as a Common::Error. Call Security::Initialize first.
#include <cstdint>
#include <memory>
#include <string>

#include "core/common/mutex.h"
#include "core/common/noncopyable.h"
#include "core/common/ustring.h"
#include "core/include/file/file.h"
#include "enterprise/common/file_utils/sized_buffer.h"

namespace FileUtils {

// Makes sure that the lock file exists; holds no open file.
class FileLockHandle {
 public:
  explicit FileLockHandle(const Common::UString& path);
  const Common::UString& GetPath() const { return m_path; }

 private:
  Common::UString m_path;
};

// A shared lock on the lock file's first byte, held for the object's life.
class FileReadLock {
 public:
  explicit FileReadLock(const FileLockHandle& handle);
  ~FileReadLock();

 private:
  std::unique_ptr<file_object> m_file;
};

// An exclusive lock on the lock file's first byte, held for the object's life.
class FileWriteLock {
 public:
  explicit FileWriteLock(const FileLockHandle& handle);
  ~FileWriteLock();

 private:
  std::unique_ptr<file_object> m_file;
};

class SessionalEncryptor : public Common::NonCopyable {
 public:
  SessionalEncryptor(const Common::UString& directory, const Common::UString& name);
  virtual ~SessionalEncryptor();
  void Encrypt(const Core::SizedBuffer& value);

 private:
  void OpenSession();

  std::uint32_t m_sessionId;
  Common::UString m_directory;
  Common::UString m_name;
  Common::Mutex m_mutex;
};

class SessionalDecryptor : public Common::NonCopyable {
 public:
  SessionalDecryptor(const Common::UString& directory, const Common::UString& name);
  virtual ~SessionalDecryptor();
  Core::SizedBuffer Decrypt();

 private:
  void OpenSession();

  std::uint32_t m_sessionId;
  Common::UString m_directory;
  Common::UString m_name;
  Common::Mutex m_mutex;
};

// The scrambled session-meta record for the UTF-8 name, with a fresh seed.
Core::SizedBuffer MakeSessionMeta(const std::string& name);

}  // namespace FileUtils

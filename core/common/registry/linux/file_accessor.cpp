#include "core/common/registry/linux/file_accessor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/common/resource/message_table.h"
#include "core/file/unix/native_name.h"
#include "core/file/unix/posixsp.h"

namespace Common::Registry {
namespace {

constexpr const char kSource[] = "core/common/registry/file_accessor";

// A file replaced by rename between its opening and its lock is opened anew;
// this many times at most, so that a peer renaming in a loop cannot hold us.
constexpr int kMaxReopen = 1000;

UString U(const char* ascii) { return UString(ascii, ascii + std::char_traits<char>::length(ascii)); }

Error PosixCallError(const char* label, const std::string& path) {
  return MakePosixFileError(FILE_ERROR_OPEN, GetMessageText(MSG_FILE_OPEN_FAILED), path.c_str(), nullptr,
                            MakeErrorLocation(kSource, label, __LINE__));
}

Error NotAKeyFile(const char* label) {
  return Error(FILE_ERROR_OPEN, GetMessageText(MSG_FILE_OPEN_FAILED), MakeErrorLocation(kSource, label, __LINE__));
}

int DescriptorOf(file_object& file) {
  auto* posix = dynamic_cast<posix_file*>(&file);
  return posix ? posix->GetDescriptor() : -1;
}

bool LockUnsupported(const Error& error) { return error.GetCode() == FILE_ERROR_NOT_SUPPORTED; }

class CommonFileAccessor : public FileAccessor {
 public:
  CommonFileAccessor(std::unique_ptr<rio_dir> directory, const UString& name)
      : m_dir(std::move(directory)), m_name(name), m_tmpName(name + U(".tmp")), m_badName(name + U(".bad")) {}

  Error OpenForRead(std::unique_ptr<ri_file>& out) override {
    std::string path;
    if (Error error = NativePath(m_name, path)) return error;
    // Without blocking: a FIFO in a key file's place must not hang the opening.
    std::unique_ptr<ri_file> file(Posix()->Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, true, 0));
    if (!file) return TakeFileError(*m_dir);
    // A directory reads as an empty key; devices, FIFOs and sockets are no key files.
    struct stat st;
    const int fd = DescriptorOf(*file);
    if (fd >= 0 && (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))) {
      return NotAKeyFile("OpenForRead");
    }
    file->LockShared(0, 1, true);
    Error lock = TakeFileError(*file);
    if (lock && !LockUnsupported(lock)) return lock;
    out = std::move(file);
    return Error();
  }

  Error OpenForWrite(std::unique_ptr<rio_file>& out, bool& existed) override {
    std::string path;
    if (Error error = NativePath(m_name, path)) return error;
    for (int attempt = 0; attempt < kMaxReopen; ++attempt) {
      std::unique_ptr<rio_file> file(Posix()->Open(path, O_RDWR | O_NONBLOCK | O_NOCTTY, true, 0));
      existed = file != nullptr;
      if (!file) {
        Error error = TakeFileError(*m_dir);
        if (error.GetCode() != FILE_ERROR_NOT_FOUND) return error;
        // O_EXCL: a file that appeared meanwhile is another's; open that one.
        file.reset(Posix()->Open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, true, 0600));
        if (!file) {
          error = TakeFileError(*m_dir);
          if (error.GetCode() == FILE_ERROR_ALREADY_EXISTS) continue;
          return error;
        }
      }
      file->LockExclusive(0, 1, true);
      Error lock = TakeFileError(*file);
      if (lock && !LockUnsupported(lock)) return lock;
      // Another write-back may have renamed a new file over the name (or
      // removed it) while we waited: the lock then guards a dead inode.
      struct stat held, named;
      const int fd = DescriptorOf(*file);
      if (fd >= 0 && fstat(fd, &held) == 0) {
        if (stat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino) continue;
        // Only a regular file is ever replaced by the new content.
        if (!S_ISREG(held.st_mode)) return NotAKeyFile("OpenForWrite");
      }
      out = std::move(file);
      return Error();
    }
    return PosixCallError("OpenForWrite", path);
  }

  Error CreateTempFile(rio_file& keyFile, std::unique_ptr<rio_file>& out) override {
    std::string path;
    if (Error error = NativePath(m_tmpName, path)) return error;
    // A ".tmp" left by a write-back that died; we hold the key file's lock,
    // so no live write-back owns it.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return PosixCallError("CreateTempFile", path);
    std::unique_ptr<rio_file> file(Posix()->Open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, true, 0600));
    if (!file) return TakeFileError(*m_dir);
    struct stat st;
    const int keyFd = DescriptorOf(keyFile);
    const int tmpFd = DescriptorOf(*file);
    if (keyFd >= 0 && tmpFd >= 0 && fstat(keyFd, &st) == 0) {
      // Owner first: a change of owner may clear set-id bits of the mode.
      if (fchown(tmpFd, st.st_uid, st.st_gid) != 0 && geteuid() == 0) return PosixCallError("CreateTempFile", path);
      if (fchmod(tmpFd, st.st_mode & 07777) != 0) return PosixCallError("CreateTempFile", path);
    }
    out = std::move(file);
    return Error();
  }

  Error CommitTempFile() override {
    m_dir->Rename(m_tmpName.c_str(), m_name.c_str());
    if (Error error = TakeFileError(*m_dir)) return error;
    // The rename itself reaches the disk with the directory.
    const int dirFd = open(Posix()->GetNativePath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      fsync(dirFd);
      close(dirFd);
    }
    return Error();
  }

  void RemoveTempFile() override {
    std::string path;
    if (!NativePath(m_tmpName, path)) unlink(path.c_str());
  }

  Error KeepBadCopy() override {
    std::string from, to;
    if (Error error = NativePath(m_name, from)) return error;
    if (Error error = NativePath(m_badName, to)) return error;
    if (unlink(to.c_str()) != 0 && errno != ENOENT) return PosixCallError("KeepBadCopy", to);
    if (link(from.c_str(), to.c_str()) != 0) return PosixCallError("KeepBadCopy", to);
    return Error();
  }

  Error RemoveKeyFile() override {
    m_dir->Remove(m_name.c_str());
    return TakeFileError(*m_dir);
  }

 private:
  posix_dir* Posix() { return static_cast<posix_dir*>(m_dir.get()); }

  Error NativePath(const UString& name, std::string& out) {
    if (dynamic_cast<posix_dir*>(m_dir.get()) == nullptr) {
      return Error(FILE_ERROR_NOT_SUPPORTED, GetMessageText(MSG_FILE_OPEN_FAILED),
                   MakeErrorLocation(kSource, "NativePath", __LINE__));
    }
    const std::string native = ConvertToNative(name.c_str());
    if (native.empty() || native.find('/') != std::string::npos) {
      return Error(FILE_ERROR_OPEN, GetMessageText(MSG_FILE_OPEN_FAILED),
                   MakeErrorLocation(kSource, "NativePath", __LINE__));
    }
    out = Posix()->GetNativePath();
    if (out.empty() || out.back() != '/') out += '/';
    out += native;
    return Error();
  }

  std::unique_ptr<rio_dir> m_dir;
  UString m_name;
  UString m_tmpName;
  UString m_badName;
};

}  // namespace

std::unique_ptr<FileAccessor> CreateCommonFileAccessor(std::unique_ptr<rio_dir> directory, const UString& name) {
  return std::make_unique<CommonFileAccessor>(std::move(directory), name);
}

}  // namespace Common::Registry

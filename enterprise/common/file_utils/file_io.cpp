/*
 * Reads and replaces whole files through the file layer, whose objects keep a failure until it is
 * asked for; the code here tests for it after the calls and throws it as the reason of an error
 * that names the path. ReadBinaryFile opens with OpenFileI, asks for the size and reads exactly
 * that many bytes. WriteBinaryFile fills a temporary file beside the target, flushes it, renames
 * it over the target and then syncs the directory. That order is what keeps a half-written file
 * from appearing under the target's name.
 */
#include "enterprise/common/file_utils/file_io.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "core/file/unix/posixsp.h"
#include "enterprise/common/file_utils/file_utils_error.h"
#include "enterprise/common/file_utils/os_path.h"

namespace FileUtils {
namespace {

constexpr const char kSource[] = "enterprise/common/file_utils/file_io";
// A macro, so that function name and line are those of the place of use.
#define FILE_IO_HERE ::Common::MakeErrorLocation(kSource, __func__, __LINE__)

constexpr std::uint64_t kLargestReadable = 0x7FFFFFFF;

// The error of a failed system call, in the file layer's form.
Common::Error SystemError(std::uint32_t code, MessageId message, const std::string& path) {
  return MakePosixFileError(code, GetMessageText(message), path.c_str(), nullptr, FILE_IO_HERE);
}

// Removes the temporary file unless it was renamed into place.
struct TemporaryFile {
  std::string path;
  bool keep = false;
  ~TemporaryFile() {
    if (!path.empty() && !keep) unlink(path.c_str());
  }
};

std::string RandomSuffix() {
  unsigned char bytes[8] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const auto fallback = static_cast<unsigned long long>(getpid()) ^ reinterpret_cast<std::uintptr_t>(bytes);
    for (unsigned i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(fallback >> (8 * i));
  }
  char text[17];
  // Each call writes two digits and a null that the next call overwrites; the last null lands in
  // text[16]. Bytes 0a and ff become "0aff".
  for (unsigned i = 0; i < sizeof bytes; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  return text;
}

}  // namespace

si_file* OpenFileI(const Common::UString& path, Common::UString& resolved, bool shared) {
  // Gives the error below a name even if the parent directory cannot be opened; the absolute path
  // replaces it once the directory is known.
  resolved = path;
  try {
    // The call moves the cursor on to the last component, which is then opened relative to the
    // directory.
    const unsigned short* cursor = path.c_str();
    std::unique_ptr<posix_dir> dir(OpenPathParentDirectory(&cursor));
    const Common::UString name(cursor);
    resolved = Common::UString(dir->GetDirPath()) + name;
    std::unique_ptr<i_dir::iterator> self(dir->GetSelfIterator());
    if (dir->HoldsFailure()) throw TakeFileError(*dir);
    if (self && self->HoldsFailure()) throw TakeFileError(*self);
    self.reset();
    std::unique_ptr<ri_file> file(dir->OpenI(name.c_str(), shared));
    // The directory is asked first because it may hold the reason for a null file; the general
    // error is for a null without one.
    if (dir->HoldsFailure()) throw TakeFileError(*dir);
    if (!file) throw Common::Error(FILE_ERROR_OPEN, FILE_IO_HERE);
    if (file->HoldsFailure()) throw TakeFileError(*file);
    return file.release();
  } catch (const Common::Error& caught) {
    // Wraps whatever was thrown above, so callers get one error code with the cause as its reason.
    Common::Error error = MakePathError(FILEUTILS_ERROR_OPEN, MSG_FILEUTILS_CANNOT_OPEN_FILE, FILE_IO_HERE, resolved);
    error.AddReason(caught);
    throw error;
  }
}

Core::SizedBuffer ReadBinaryFile(const Common::UString& path) {
  Common::UString resolved;
  std::unique_ptr<si_file> file(OpenFileI(path, resolved, false));
  const std::uint64_t size = file->Size();
  if (file->HoldsFailure()) {
    Common::Error error =
        MakePathError(FILEUTILS_ERROR_SIZE, MSG_FILEUTILS_CANNOT_EVALUATE_SIZE, FILE_IO_HERE, resolved);
    error.AddReason(TakeFileError(*file));
    throw error;
  }
  if (size == 0) return Core::SizedBuffer();
  if (size > kLargestReadable)
    throw MakePathError(FILEUTILS_ERROR_TOO_LARGE, MSG_FILEUTILS_FILE_TOO_LARGE, FILE_IO_HERE, resolved);
  Core::SizedBuffer buffer(boost::shared_array<unsigned char>(new unsigned char[size]), size);
  // One read(2) moves at most 0x7FFFF000 bytes: read on to the size, the end
  // of the file or an error.
  std::uint64_t total = 0;
  // The size was fixed before the loop: bytes appended later are not read, and a file that shrank
  // ends the loop early and fails the check below. At the limit of 0x7FFFFFFF bytes, a first read
  // of 0x7FFFF000 leaves 4095 for the next.
  while (total < size) {
    std::uint64_t count = 0;
    file->Read(buffer.data.get() + total, size - total, count);
    if (file->HoldsFailure()) {
      Common::Error error = MakePathError(FILEUTILS_ERROR_READ, MSG_FILEUTILS_CANNOT_READ_FILE, FILE_IO_HERE, resolved);
      error.AddReason(TakeFileError(*file));
      throw error;
    }
    if (count == 0) break;
    total += count;
  }
  if (total != size) throw MakePathError(FILEUTILS_ERROR_READ, MSG_FILEUTILS_CANNOT_READ_FILE, FILE_IO_HERE, resolved);
  return buffer;
}

void WriteBinaryFile(const Common::UString& path, const void* data, std::uint64_t size) {
  const unsigned short* cursor = path.c_str();
  std::unique_ptr<posix_dir> dir(OpenPathParentDirectory(&cursor));
  // Throws in every case, so the code after a call to it may rely on the tested condition.
  auto fail = [&](std::uint32_t code, MessageId message, const Common::Error& reason) {
    Common::Error error = MakePathError(code, message, FILE_IO_HERE, path);
    error.AddReason(reason);
    throw error;
  };
  std::string target;
  if (!dir->ResolveName(cursor, target))
    fail(FILEUTILS_ERROR_CREATE, MSG_FILEUTILS_CANNOT_CREATE_FILE, TakeFileError(*dir));

  struct stat old = {};
  // lstat looks at the name itself, so a symbolic link is seen as a link and refused below. ENOENT
  // is the one failure that means a new file.
  const bool exists = lstat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT)
    fail(FILEUTILS_ERROR_CREATE, MSG_FILEUTILS_CANNOT_CREATE_FILE,
         SystemError(FILE_ERROR_CREATE, MSG_FILE_CREATE_FAILED, target));
  if (exists && !S_ISREG(old.st_mode)) {
    // A link could send the write elsewhere; anything but a regular file
    // is not ours to replace.
    errno = S_ISLNK(old.st_mode) ? ELOOP : EISDIR;
    fail(FILEUTILS_ERROR_CREATE, MSG_FILEUTILS_CANNOT_CREATE_FILE,
         SystemError(FILE_ERROR_CREATE, MSG_FILE_CREATE_FAILED, target));
  }

  const std::size_t slash = target.rfind('/');
  TemporaryFile temporary;
  // For /etc/app.conf this gives /etc/.app.conf.tmp and 16 hex digits. Staying in the same
  // directory keeps the rename within one file system, where it can replace the target in one
  // step.
  temporary.path = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".tmp" + RandomSuffix();
  // O_EXCL makes the open fail if the name exists, so another file is not overwritten. Mode 0600
  // stays for a new target.
  std::unique_ptr<posix_file> file(dir->Open(temporary.path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, false, 0600));
  if (!file) {
    temporary.path.clear();  // not ours: it was never created
    fail(FILEUTILS_ERROR_CREATE, MSG_FILEUTILS_CANNOT_CREATE_FILE, TakeFileError(*dir));
  }
  const int fd = file->GetDescriptor();
  // Owner first, then mode, because a change of owner can clear the set-id bits. The mask drops
  // the file type: 0100644 becomes 0644.
  if (exists && (fchown(fd, old.st_uid, old.st_gid) != 0 || fchmod(fd, old.st_mode & 07777) != 0))
    fail(FILEUTILS_ERROR_CREATE, MSG_FILEUTILS_CANNOT_CREATE_FILE,
         SystemError(FILE_ERROR_CREATE, MSG_FILE_CREATE_FAILED, temporary.path));

  const auto* bytes = static_cast<const unsigned char*>(data);
  std::uint64_t total = 0;
  // Continues after partial writes; a count of 0 ends the loop and fails the check below. With
  // size 0 data is not read and the file stays empty.
  while (total < size) {
    std::uint64_t count = 0;
    file->Write(bytes + total, size - total, count);
    if (file->HoldsFailure()) fail(FILEUTILS_ERROR_WRITE, MSG_FILEUTILS_CANNOT_WRITE_FILE, TakeFileError(*file));
    if (count == 0) break;
    total += count;
  }
  if (total != size) throw MakePathError(FILEUTILS_ERROR_WRITE, MSG_FILEUTILS_CANNOT_WRITE_FILE, FILE_IO_HERE, path);
  // Has to come before the rename, or a crash could leave the name on content that is not yet on
  // disk.
  file->Flush();
  if (file->HoldsFailure()) fail(FILEUTILS_ERROR_WRITE, MSG_FILEUTILS_CANNOT_WRITE_FILE, TakeFileError(*file));
  file.reset();

  if (rename(temporary.path.c_str(), target.c_str()) != 0)
    fail(FILEUTILS_ERROR_WRITE, MSG_FILEUTILS_CANNOT_WRITE_FILE,
         SystemError(FILE_ERROR_RENAME, MSG_FILE_WRITE_FAILED, target));
  // The temporary name is gone after the rename, so the destructor has nothing to remove. An error
  // from here on is thrown with the new content already in place.
  temporary.keep = true;
  // The rename itself lasts only once the directory is on disk.
  const int dirFd = open(dir->GetNativePath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0 || fsync(dirFd) != 0) {
    // Built before close, which may change errno.
    Common::Error reason = SystemError(FILE_ERROR_WRITE, MSG_FILE_WRITE_FAILED, dir->GetNativePath());
    if (dirFd >= 0) close(dirFd);
    fail(FILEUTILS_ERROR_WRITE, MSG_FILEUTILS_CANNOT_WRITE_FILE, reason);
  }
  close(dirFd);
}

void WriteBinaryFile(const Common::UString& path, const Core::SizedBuffer& buffer) {
  WriteBinaryFile(path, buffer.data.get(), buffer.size);
}

}  // namespace FileUtils

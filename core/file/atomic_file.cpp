/*
 * Replaces a file as a whole, so that a reader of its name meets the old content or the new, never
 * a half-written one. Open creates a randomly named temporary in the target's directory, Write
 * appends to it, and Commit syncs it and renames it over the target. Write and Commit without an
 * open file yield EBADF. The directory descriptor taken in Open serves all later steps, so they
 * stay in one directory even if its path changes meanwhile. A non-empty temporary_ marks a file
 * still to be removed, on which Discard and the destructor rely.
 */
#include "core/file/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "core/common/resource/message_table.h"
#include "core/file/write_all.h"
#include "core/include/file/file.h"

namespace {

#define ATOMIC_FILE_HERE ::Common::MakeErrorLocation("core/file/atomic_file", __func__, __LINE__)

// "<name>." and six letters or digits, as mkstemp makes them: the sweeps of
// leftover copies know this form.
std::string TemporaryNameFor(const std::string& name) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // Without randomness the name is still unique enough: O_EXCL decides.
    const unsigned long seed = static_cast<unsigned long>(getpid()) * 2654435761u + static_cast<unsigned long>(clock());
    for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(seed >> (i * 5));
  }
  std::string result = name + ".";
  // The remainder by 62 leaves out the string's NUL: byte 200 gives index 14, the letter O.
  for (unsigned char byte : random) result += kLetters[byte % (sizeof kLetters - 1)];
  return result;
}

// Bounds the retries when generated names are already taken.
constexpr int kNameAttempts = 100;

}  // namespace

FileAttributes AttributesOfExistingFile(const std::string& path, mode_t mode) {
  struct stat old;
  if (lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return FileAttributes{mode};
  // Drops the file type bits and keeps set-id and sticky bits: 0100644 becomes 0644.
  return FileAttributes{static_cast<mode_t>(old.st_mode & 07777), old.st_uid, old.st_gid};
}

AtomicFile::~AtomicFile() { Discard(); }

Common::Error AtomicFile::Failure(std::uint32_t code, int error) const {
  // The error builder isn't passed the number, so it is placed in errno just before the call.
  errno = error;
  const MessageId message = code == FILE_ERROR_CREATE ? MSG_FILE_CREATE_FAILED : MSG_FILE_WRITE_FAILED;
  return MakePosixFileError(code, GetMessageText(message), path_.c_str(), nullptr, ATOMIC_FILE_HERE);
}

Common::Error AtomicFile::WriteFailure(int error) const { return Failure(FILE_ERROR_WRITE, error); }

void AtomicFile::Discard() {
  // Closed first, then removed by its name within the directory. Clearing the name makes a second
  // call harmless, also after a successful Commit.
  file_.Reset();
  if (!temporary_.empty() && directory_) unlinkat(directory_.Get(), temporary_.c_str(), 0);
  temporary_.clear();
}

Common::Error AtomicFile::Open(const std::string& path, const FileAttributes& attributes) {
  // An object used again first gets rid of its uncommitted temporary.
  Discard();
  path_ = path;
  const size_t slash = path.rfind('/');
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  // "/etc/x" gives "/etc", "/x" gives "/" and "x" gives the current directory.
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // A path ending in a slash names no file.
  if (name_.empty()) return Failure(FILE_ERROR_CREATE, EISDIR);
  directory_.Reset(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory_) return Failure(FILE_ERROR_CREATE, errno);
  for (int attempt = 0; attempt < kNameAttempts && !file_; ++attempt) {
    const std::string name = TemporaryNameFor(name_);
    // Owner-only until the attributes are set below, so others can't open the file early. O_EXCL
    // makes a taken name fail with EEXIST, which leads to another try.
    file_.Reset(openat(directory_.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file_) temporary_ = name;
    if (!file_ && errno != EEXIST) break;
  }
  if (!file_) return Failure(FILE_ERROR_CREATE, errno);
  // The owner first: a change of owner clears the set-id bits of the mode.
  const bool owned = (attributes.owner == static_cast<uid_t>(-1) && attributes.group == static_cast<gid_t>(-1)) ||
                     fchown(file_.Get(), attributes.owner, attributes.group) == 0;
  // fchmod sets the exact mode; a mode given to openat would be cut by the umask.
  if (!owned || fchmod(file_.Get(), attributes.mode & 07777) != 0) {
    // Saved because the clean-up may change errno.
    const int error = errno;
    Discard();
    return Failure(FILE_ERROR_CREATE, error);
  }
  return Common::NoError;
}

Common::Error AtomicFile::Write(const void* data, std::size_t size) {
  if (!file_) return Failure(FILE_ERROR_WRITE, EBADF);
  const int error = WriteAll(file_.Get(), data, size);
  if (error == 0) return Common::NoError;
  // A partly written temporary is useless; once it is gone, a later Commit fails with EBADF
  // instead of installing it.
  Discard();
  return Failure(FILE_ERROR_WRITE, error);
}

// Puts the saved old target back (or removes the new one when there was
// none), after the rename went through but could not be made lasting.
bool AtomicFile::RestoreTarget(const std::string& saved, bool targetExisted) {
  // The rename replaces the new file in one step, so the name is never missing in between.
  if (!saved.empty()) return renameat(directory_.Get(), saved.c_str(), directory_.Get(), name_.c_str()) == 0;
  return targetExisted || unlinkat(directory_.Get(), name_.c_str(), 0) == 0;
}

Common::Error AtomicFile::Commit() {
  if (!file_) return Failure(FILE_ERROR_WRITE, EBADF);
  // The content must be on disk before the rename, or a crash could leave the new name with
  // missing data. An error reported by close counts too.
  int error = fsync(file_.Get()) == 0 ? 0 : errno;
  if (error == 0) error = file_.Close();
  if (error != 0) {
    Discard();
    return Failure(FILE_ERROR_WRITE, error);
  }
  // A second name for the old target, so that a directory that cannot be
  // synced after the rename gets its old file back.
  struct stat old;
  const bool targetExisted = fstatat(directory_.Get(), name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  std::string saved;
  for (int attempt = 0; targetExisted && saved.empty() && attempt < kNameAttempts; ++attempt) {
    const std::string name = TemporaryNameFor(name_);
    // A hard link, so nothing is copied. With flags 0 a symbolic link at the name is itself
    // linked, not followed. Any error but a taken name ends the tries and the commit goes on
    // without a saved copy.
    if (linkat(directory_.Get(), name_.c_str(), directory_.Get(), name.c_str(), 0) == 0)
      saved = name;
    else if (errno != EEXIST)
      break;
  }
  auto dropSaved = [&] {
    if (!saved.empty()) unlinkat(directory_.Get(), saved.c_str(), 0);
  };
  if (renameat(directory_.Get(), temporary_.c_str(), directory_.Get(), name_.c_str()) != 0) {
    error = errno;
    dropSaved();
    Discard();
    return Failure(FILE_ERROR_RENAME, error);
  }
  // The temporary name no longer exists, so Discard has nothing left to remove.
  temporary_.clear();
  // Syncing the directory makes the rename itself survive a crash.
  if (fsync(directory_.Get()) != 0) {
    error = errno;
    // A successful rename back has used up the saved name; otherwise the extra link is removed
    // here.
    if (!RestoreTarget(saved, targetExisted)) dropSaved();
    return Failure(FILE_ERROR_WRITE, error);
  }
  dropSaved();
  return Common::NoError;
}

Common::Error WriteFileAtomically(const std::string& path, std::string_view bytes, const FileAttributes& attributes) {
  AtomicFile file;
  Common::Error error = file.Open(path, attributes);
  // An Error converts to true when it holds one, so each step runs only after the last succeeded.
  // On failure the destructor removes the temporary.
  if (!error) error = file.Write(bytes.data(), bytes.size());
  if (!error) error = file.Commit();
  return error;
}

int SystemErrorOf(const Common::Error& error) {
  // Walks from the outermost error down through its reasons and stops at the first errno node.
  for (Common::Error node = error; node; node = node.GetReason())
    if (node.GetCode() == Common::kErrnoErrorCode) return static_cast<int>(node.GetNumber("code"));
  return 0;
}

/*
 * Answers questions about UTF-16 paths: whether an entry exists, what its absolute path is, and
 * which files lie under a directory. Queries start from a fresh current-directory object, open the
 * wanted directory or its parent, and read entries through iterators. The file layer keeps a
 * failure inside the directory or iterator object, so the helpers take it out and turn it into a
 * Common::Error. StatFile, the two Exist tests and the walk wrap what they catch in an error
 * naming the path, with the cause as its reason; the two Open functions raise the cause unwrapped.
 */
#include "enterprise/common/file_utils/os_path.h"

#include <memory>

#include "core/file/unix/posixsp.h"
#include "enterprise/common/file_utils/file_utils_error.h"

namespace FileUtils {
namespace {

constexpr const char kSource[] = "enterprise/common/file_utils/os_path";
#define OS_PATH_HERE ::Common::MakeErrorLocation(kSource, __func__, __LINE__)

// Stats the directory itself; its or the iterator's failure is raised.
void StatDirectory(posix_dir& dir) {
  std::unique_ptr<i_dir::iterator> self(dir.GetSelfIterator());
  if (dir.HoldsFailure()) throw TakeFileError(dir);
  if (self && self->HoldsFailure()) throw TakeFileError(*self);
}

// The pending error of a stat through the directory (its own or the
// iterator's), taken out; empty when the stat worked.
Common::Error TakeStatError(posix_dir& dir, i_dir::iterator* it) {
  if (dir.HoldsFailure()) return TakeFileError(dir);
  if (it && it->HoldsFailure()) return TakeFileError(*it);
  // A null iterator with no recorded failure must not pass for success: StatFile and
  // ResolveLinkToFile use the iterator as soon as this error is empty.
  if (!it) return Common::Error(FILE_ERROR_READ, OS_PATH_HERE);
  return Common::Error();
}

// Applied only to errors taken from a stat. One thrown by the Open functions skips this test,
// reaches the catch block and is raised wrapped.
bool IsNotFound(const Common::Error& error) {
  return error.GetCode() == FILE_ERROR_NOT_FOUND || error.GetCode() == FILE_ERROR_OPEN;
}

// The location is a parameter so that OS_PATH_HERE expands in the public function and records its
// name and line, not those of Wrap.
Common::Error Wrap(std::uint32_t code, MessageId message, const Common::UString& path, const Common::Error& reason,
                   const Common::ErrorLocation& location) {
  Common::Error error = MakePathError(code, message, location, path);
  error.AddReason(reason);
  return error;
}

// A link's target when it is a regular file: its name and full path.
bool ResolveLinkToFile(const Common::UString& linkDirectory, const Common::UString& target, Common::UString& name,
                       Common::UString& fullPath) {
  // A relative target counts from the link's own directory.
  const Common::UString path = !target.empty() && target[0] == u'/' ? target : linkDirectory + target;
  // Each file-layer failure in here ends as false, so a dangling or unreadable link is skipped and
  // the walk that called goes on.
  try {
    // With linkDirectory "/opt/a/" and target "b/x.txt" the path is "/opt/a/b/x.txt", and the
    // cursor ends at "x.txt".
    const unsigned short* cursor = path.c_str();
    std::unique_ptr<posix_dir> dir(OpenPathParentDirectory(&cursor));
    const Common::UString component(cursor);
    std::unique_ptr<i_dir::iterator> entry(dir->GetIterator(component.c_str()));
    // The error is tested first because it also covers a null entry. Type 0 is a regular file; a
    // directory (128) or another link (5) is refused, so chains of links are not followed.
    if (!TakeStatError(*dir, entry.get()).IsEmpty() || entry->GetType() != 0) return false;
    std::unique_ptr<i_dir::iterator> self(dir->GetSelfIterator());
    if (!TakeStatError(*dir, self.get()).IsEmpty()) return false;
    name = component;
    fullPath = Common::UString(dir->GetDirPath()) + component;
    return true;
  } catch (const Common::Error&) {
    return false;
  }
}

}  // namespace

// OpenDir leaves its failure in the object it was called on, so a null result is explained by cwd,
// before cwd is destroyed. Only null is checked here; callers stat the directory before relying on
// it.
posix_dir* OpenPathDirectory(const Common::UString& path) {
  std::unique_ptr<posix_dir> cwd(OpenCurrentDir());
  if (cwd->HoldsFailure()) throw TakeFileError(*cwd);
  posix_dir* dir = cwd->OpenDir(path.c_str());
  if (!dir) throw cwd->HoldsFailure() ? TakeFileError(*cwd) : Common::Error(FILE_ERROR_OPEN, OS_PATH_HERE);
  return dir;
}

// The cursor points into the caller's path, so that string must stay alive and unchanged for as
// long as the cursor is used.
posix_dir* OpenPathParentDirectory(const unsigned short** cursor) {
  std::unique_ptr<posix_dir> cwd(OpenCurrentDir());
  if (cwd->HoldsFailure()) throw TakeFileError(*cwd);
  posix_dir* dir = cwd->OpenParentDir(cursor);
  if (!dir) throw cwd->HoldsFailure() ? TakeFileError(*cwd) : Common::Error(FILE_ERROR_OPEN, OS_PATH_HERE);
  return dir;
}

FileStat StatFile(const Common::UString& path) {
  try {
    const unsigned short* cursor = path.c_str();
    std::unique_ptr<posix_dir> dir(OpenPathParentDirectory(&cursor));
    StatDirectory(*dir);
    std::unique_ptr<i_dir::iterator> entry(dir->GetIterator(cursor));
    Common::Error error = TakeStatError(*dir, entry.get());
    // Caught just below, so the caller gets one wrapped error whichever step failed.
    if (!error.IsEmpty()) throw error;
    FileStat stat;
    // The directory path ends with "/", so plain joining is enough: "/tmp/" and "a.txt" give
    // "/tmp/a.txt".
    stat.directory = dir->GetDirPath();
    stat.name = entry->GetName();
    stat.fullPath = stat.directory + stat.name;
    return stat;
  } catch (const Common::Error& caught) {
    throw Wrap(FILEUTILS_ERROR_STAT_FILE, MSG_FILEUTILS_CANNOT_STAT_FILE, path, caught, OS_PATH_HERE);
  }
}

bool DirectoryExist(const Common::UString& path) {
  try {
    std::unique_ptr<posix_dir> dir(OpenPathDirectory(path));
    std::unique_ptr<i_dir::iterator> self(dir->GetSelfIterator());
    Common::Error error = TakeStatError(*dir, self.get());
    if (error.IsEmpty()) return true;
    // One code more than in FileExist counts as absence here; other stat errors are raised and
    // wrapped.
    if (IsNotFound(error) || error.GetCode() == 0x4002D) return false;
    throw error;
  } catch (const Common::Error& caught) {
    throw Wrap(FILEUTILS_ERROR_STAT_DIRECTORY, MSG_FILEUTILS_CANNOT_STAT_DIRECTORY, path, caught, OS_PATH_HERE);
  }
}

bool FileExist(const Common::UString& path) {
  try {
    const unsigned short* cursor = path.c_str();
    std::unique_ptr<posix_dir> dir(OpenPathParentDirectory(&cursor));
    // The parent is checked before the entry: when the directory itself is not found, the file
    // cannot exist either, and the answer is false, not an error.
    std::unique_ptr<i_dir::iterator> self(dir->GetSelfIterator());
    Common::Error error = TakeStatError(*dir, self.get());
    if (!error.IsEmpty()) {
      if (IsNotFound(error)) return false;
      throw error;
    }
    self.reset();
    std::unique_ptr<i_dir::iterator> entry(dir->GetIterator(cursor));
    error = TakeStatError(*dir, entry.get());
    if (error.IsEmpty()) return true;
    if (IsNotFound(error)) return false;
    throw error;
  } catch (const Common::Error& caught) {
    throw Wrap(FILEUTILS_ERROR_STAT_FILE, MSG_FILEUTILS_CANNOT_STAT_FILE, path, caught, OS_PATH_HERE);
  }
}

// An empty directory counts as the root: "" and "a" give "/a", while "/x" and "/x/" both give
// "/x/a".
Common::UString JoinFileName(const Common::UString& directory, const Common::UString& name) {
  Common::UString joined = directory;
  if (joined.empty() || joined.back() != u'/') joined += u'/';
  return joined + name;
}

// Walks depth first: the files of a subdirectory are reported at the point where it is listed, and
// a callback's true passes up through the levels at once. An error from below is wrapped again at
// each level, so its reasons trace the way down to the failing directory.
bool EnumerateFilesInDirectory(const Common::UString& path, const EnumerateCallback& callback, bool recursive,
                               bool followLinks) {
  // Holds the path as given until the directory is open, then its full path with the final "/". It
  // is both the prefix of the reported paths and the name in a raised error.
  Common::UString kept = path;
  try {
    std::unique_ptr<posix_dir> dir(OpenPathDirectory(path));
    kept = dir->GetDirPath();
    StatDirectory(*dir);
    std::unique_ptr<i_dir::iterator> it(dir->GetIterator());
    if (dir->HoldsFailure()) throw TakeFileError(*dir);
    if (!it) throw Common::Error(FILE_ERROR_READ, OS_PATH_HERE);
    for (;;) {
      // Tested before the entry is read, so it covers the first entry as well as each Next; an
      // empty directory ends here at once.
      if (it->HoldsFailure()) {
        // Only the end of the listing ends the walk quietly.
        Common::Error error = TakeFileError(*it);
        if (error.GetCode() == FILE_ERROR_END_OF_FILE) break;
        throw error;
      }
      const Common::UString name(it->GetName());
      const std::uint32_t type = it->GetType();
      if (type == 0) {
        if (callback(name, kept + name)) return true;
      } else if (type == 128 && recursive) {
        // Passing false for followLinks keeps links below the top level unreported. A link to a
        // directory has type 5, not 128, so it is not entered and links cannot make the walk go in
        // circles.
        if (EnumerateFilesInDirectory(kept + name, callback, true, false)) return true;
      } else if (type == 5 && followLinks) {
        const unsigned short* target = it->GetLinkTarget();
        Common::UString targetName, targetPath;
        // The callback gets the target's name and path, not the link's. A file listed beside a
        // link to it is therefore reported twice.
        if (target && *target && ResolveLinkToFile(kept, target, targetName, targetPath) &&
            callback(targetName, targetPath))
          return true;
      }
      it->Next();
    }
    return false;
  } catch (const Common::Error& caught) {
    throw Wrap(FILEUTILS_ERROR_ENUMERATE, MSG_FILEUTILS_CANNOT_ENUMERATE_DIRECTORY, kept, caught, OS_PATH_HERE);
  }
}

}  // namespace FileUtils

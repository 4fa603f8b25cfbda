#pragma once
// Path tests, joining and directory walks over the file layer.
#include <functional>

#include "core/common/ustring.h"

class posix_dir;

namespace FileUtils {

struct FileStat {
  Common::UString fullPath;   // directory + name
  Common::UString directory;  // ends with "/"
  Common::UString name;       // the last component
};

// Proves that the entry exists (a final link is not followed) and gives its
// absolute path.
FileStat StatFile(const Common::UString& path);

// True for any existing entry at the path; not-found answers false, other
// failures raise.
bool DirectoryExist(const Common::UString& path);
bool FileExist(const Common::UString& path);

// directory + "/" + name, without doubling a final "/".
Common::UString JoinFileName(const Common::UString& directory, const Common::UString& name);

// Called with the entry's name and full path; true stops the walk.
using EnumerateCallback = std::function<bool(const Common::UString& name, const Common::UString& fullPath)>;

// Reports the regular files of the directory in listing order; true when a
// callback stopped the walk. Subdirectories with `recursive` (never through
// links), links to regular files with `followLinks` (top level only).
bool EnumerateFilesInDirectory(const Common::UString& path, const EnumerateCallback& callback, bool recursive,
                               bool followLinks);

// Shared steps: the directory that the path names, and the directory that
// holds the path's last component (the cursor moves to that component).
// File-layer errors are raised unchanged. The caller deletes the result.
posix_dir* OpenPathDirectory(const Common::UString& path);
posix_dir* OpenPathParentDirectory(const unsigned short** cursor);

}  // namespace FileUtils

#pragma once
// How a key file is reached: opened under a shared lock for reading, under an
// exclusive lock for the write-back, and replaced by a sibling ".tmp" file.
#include <memory>

#include "core/common/error.h"
#include "core/common/noncopyable.h"
#include "core/common/ustring.h"
#include "core/include/file/dir.h"

namespace Common::Registry {

class FileAccessor : public NonCopyable {
 public:
  virtual ~FileAccessor() = default;
  // The key file for reading, holding the shared lock on byte 0. A device,
  // FIFO or socket in its place is refused without blocking.
  virtual Error OpenForRead(std::unique_ptr<ri_file>& out) = 0;
  // The key file for reading and writing, holding the exclusive lock on
  // byte 0, and still the file that the name stands for once the lock is
  // granted. Only a missing file is created (mode 0600); `existed` tells.
  // Anything but a regular file is refused, so it is never replaced.
  virtual Error OpenForWrite(std::unique_ptr<rio_file>& out, bool& existed) = 0;
  // A fresh, empty "<name>.tmp" with the mode and owner of `keyFile`, made
  // while the caller holds the key file's exclusive lock.
  virtual Error CreateTempFile(rio_file& keyFile, std::unique_ptr<rio_file>& out) = 0;
  // The ".tmp" file takes the key file's place.
  virtual Error CommitTempFile() = 0;
  // Removes the ".tmp" file of a write-back that failed.
  virtual void RemoveTempFile() = 0;
  // Keeps the key file's present bytes as "<name>.bad".
  virtual Error KeepBadCopy() = 0;
  // Removes the key file (a placeholder that the write-back created itself).
  virtual Error RemoveKeyFile() = 0;
};

// Over the key file `name` in `directory`, which the accessor takes over.
std::unique_ptr<FileAccessor> CreateCommonFileAccessor(std::unique_ptr<rio_dir> directory, const UString& name);

}  // namespace Common::Registry

#pragma once
// The one writer of whole files. The content goes to a temporary
// "<name>.XXXXXX" created exclusively beside the target (never through a
// link), is synced, renamed over the target, and the directory is synced.
// On any failure the temporary is gone, the target is as it was, and the
// error names the target and the system's reason (an errno node).
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/common/unique_fd.h"

// The mode and owner the written file gets; -1 keeps the writer's own.
struct FileAttributes {
  mode_t mode = 0644;
  uid_t owner = static_cast<uid_t>(-1);
  gid_t group = static_cast<gid_t>(-1);
};

// The mode and owner of the regular file at `path` (not followed), else
// `mode` with the writer's owner.
FileAttributes AttributesOfExistingFile(const std::string& path, mode_t mode);

// A file being written whole; the destructor removes a temporary that was
// not committed.
class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Creates the temporary beside `path` with `attributes`.
  [[nodiscard]] Common::Error Open(const std::string& path, const FileAttributes& attributes);
  // The temporary's descriptor, for writers that place bytes themselves.
  int Descriptor() const { return file_.Get(); }
  [[nodiscard]] Common::Error Write(const void* data, std::size_t size);
  // The error for a failure of the caller's own write at the descriptor.
  [[nodiscard]] Common::Error WriteFailure(int error) const;
  // Syncs, renames over the target, syncs the directory.
  [[nodiscard]] Common::Error Commit();

 private:
  [[nodiscard]] Common::Error Failure(std::uint32_t code, int error) const;
  [[nodiscard]] bool RestoreTarget(const std::string& saved, bool targetExisted);
  void Discard();

  std::string path_;
  std::string name_;       // the target's name inside its directory
  std::string temporary_;  // the temporary's name inside the directory
  Common::UniqueFd directory_;
  Common::UniqueFd file_;
};

// Writes `bytes` as the whole content of `path`.
[[nodiscard]] Common::Error WriteFileAtomically(const std::string& path, std::string_view bytes,
                                                const FileAttributes& attributes);

// The errno of the first errno node of the chain, 0 when it has none.
int SystemErrorOf(const Common::Error& error);

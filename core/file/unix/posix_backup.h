// The POSIX part of the backup and restore chunk processors: extended
// attributes, Unix file flags, and the temporary file a restored regular
// file is rebuilt in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/file/backup.h"
#include "core/file/unix/posixsp.h"

// The handler of "BKUP": the portable chunks, then chunk 7 (the extended
// attributes, not through a link) and for files and directories chunks 8
// and 10.
Common::Error PosixBackupFile(posix_dir& directory, const unsigned short* name, const BackupIoctlRequest& request);

// The handler of "RSTR". A failure is returned with the item's directory and
// name ("path", "name") in its head and the cause as its reason.
Common::Error PosixRestoreFile(posix_dir& directory, const unsigned short* name, const BackupIoctlRequest& request);

// The NUL-separated names of the item's extended attributes; false when it
// has none or they cannot be listed.
bool GetXAttrNameList(const std::string& path, std::vector<char>& names);
// The value's size (value null) or the value itself; -1 with errno on failure.
ssize_t GetXattr(const std::string& path, const char* name, void* value, size_t size);

class PosixRestoreChunkProcessor : public RestoreHelpers::CommonRestoreChunkProcessor {
 public:
  PosixRestoreChunkProcessor(posix_dir& directory, const Common::UString& name);
  Common::Error ProcessChunk(uint8_t type, i_file& chunk, const BackupIoctlRequest& request) override;

 protected:
  void FinishItem() override;

 private:
  Common::Error RestoreXattrs(i_file& chunk);
  // Native paths: where attributes go now, and the item's own for errors.
  std::string WorkingPath();
  std::string ItemNativePath();

  posix_dir& m_directory;
  Common::UString m_dirPath;  // with its trailing '/'
  Common::UString m_name;
  // File capabilities, which the owner change would clear: set last.
  bool m_hasCapability = false;
  std::vector<uint8_t> m_capability;
};

#include <sys/stat.h>

#include <memory>
#include <string>

#include "core/common/log_dispatch.h"
#include "core/common/resource/resource_archive.h"
#include "core/file/unix/native_name.h"
#include "core/file/unix/posixsp.h"
#include "core/file/zipfile.h"

namespace {

void LogIgnored(const std::string& companion, const char* why) {
  const std::string line = "Resource file " + companion + " is ignored: " + why;
  LogMessageA(2, 0, 0, line.c_str());
}

// A companion file can change what runs as root, so it stands in for the
// program's own archive only when nobody but root or the program's owner
// can have put it there. False when it does not exist; `examined` is what
// was checked, for comparing with what gets opened.
bool CompanionTrusted(const std::string& companion, const std::string& program, struct stat& examined) {
  struct stat& file = examined;
  if (lstat(companion.c_str(), &file) != 0) return false;
  struct stat self {};
  const uid_t owner = stat(program.c_str(), &self) == 0 ? self.st_uid : 0;
  if (!S_ISREG(file.st_mode)) {
    LogIgnored(companion, "not a regular file");
    return false;
  }
  if (file.st_uid != 0 && file.st_uid != owner) {
    LogIgnored(companion, "owned by another user");
    return false;
  }
  if (file.st_mode & (S_IWGRP | S_IWOTH)) {
    LogIgnored(companion, "writable by group or others");
    return false;
  }
  // Whoever may write the folder may swap the file; in root's sticky folder
  // only the file's owner may.
  const std::string::size_type slash = companion.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : companion.substr(0, slash);
  struct stat dir {};
  if (stat(folder.c_str(), &dir) != 0) {
    LogIgnored(companion, "its folder cannot be examined");
    return false;
  }
  const bool sticky_root = dir.st_uid == 0 && (dir.st_mode & S_ISVTX);
  if (!sticky_root && ((dir.st_uid != 0 && dir.st_uid != owner) || (dir.st_mode & (S_IWGRP | S_IWOTH)))) {
    LogIgnored(companion, "its folder may be written by others");
    return false;
  }
  return true;
}

// The file that was opened must be the one that was examined, not one put
// in its place (or a link to one) in between.
bool IsExaminedFile(ri_file* file, const struct stat& examined) {
  auto* posix = dynamic_cast<posix_file*>(file);
  struct stat opened {};
  return posix && fstat(posix->GetDescriptor(), &opened) == 0 && opened.st_dev == examined.st_dev &&
         opened.st_ino == examined.st_ino;
}

}  // namespace

Common::UString ResourceCompanionName(const unsigned short* path) {
  Common::UString name(path);
  for (std::size_t i = name.size(); i-- > 0;) {
    if (name[i] == '/') break;
    if (name[i] == '.') {
      if (i == 0) break;
      name.resize(i);
      break;
    }
  }
  const char dat[] = ".dat";
  name.append(dat, dat + 4);
  return name;
}

zip_file_impl* OpenResourceContainer(const unsigned short* path) {
  if (!path) return nullptr;
  const Common::UString program(path);
  const Common::UString companion = ResourceCompanionName(path);
  std::unique_ptr<posix_dir> cwd(OpenCurrentDir());
  const std::string native = ConvertToNative(companion.c_str());
  ri_file* file = nullptr;
  struct stat examined {};
  if (CompanionTrusted(native, ConvertToNative(program.c_str()), examined)) {
    file = cwd->OpenI(companion.c_str(), true);
    if (file && !IsExaminedFile(file, examined)) {
      LogIgnored(native, "it changed while it was examined");
      delete file;
      file = nullptr;
    }
  }
  if (!file) file = cwd->OpenI(program.c_str(), true);
  if (!file) return nullptr;
  return OpenZipArchive(file);
}

#include "products/pondrel/install/msi/linux_install/bundle.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "core/common/md5.h"
#include "core/common/resource/resource_archive.h"
#include "core/common/resource/xml_resource.h"
#include "core/file/unix/native_name.h"
#include "core/file/unix/posixsp.h"
#include "core/file/utils.h"
#include "core/file/write_all.h"
#include "core/file/zipfile.h"
#include "core/linex/linux_misc.h"
#include "processor/utils/file_copy.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/product_paths.h"
#include "products/pondrel/install/msi/linux_install/run_temp_dirs.h"
#include "products/pondrel/install/msi/linux_install/system_probes.h"

namespace {

constexpr char kShellHead[] = "#!/bin/bash";
constexpr char kInstallerSizeKey[] = "let INSTALLER_SIZE=";
constexpr char kInstallerDataSizeKey[] = "let INSTALLER_DATA_SIZE=";
constexpr char kDigestKey[] = "INSTALLER_DATA_MD5=\"";
constexpr std::size_t kDigestLength = 32;
constexpr std::size_t kResourceCopyBlock = 102400;

template <class Failure = FatalError, class... Args>
[[noreturn]] void Throw(MessageId message, Args... args) {
  Failure failure;
  failure.FormatMessage(message, args...);
  throw failure;
}

std::mutex& VerifiedBundleMutex() {
  static std::mutex mutex;
  return mutex;
}

// The verified shell bundles, each with where its data part starts.
std::map<std::string, std::uint64_t>& DataPartStarts() {
  static std::map<std::string, std::uint64_t> starts;
  return starts;
}

// Bundles whose every entry was read whole once (under the same mutex).
std::set<std::string>& CheckedBundlePaths() {
  static std::set<std::string> paths;
  return paths;
}

std::string NarrowName(const unsigned short* name) {
  std::string out;
  for (; name != nullptr && *name != 0; ++name) out.push_back(static_cast<char>(*name & 0xFF));
  return out;
}

// Reads every entry once, so that a truncated or damaged archive (an entry's
// data running past its end, a checksum that does not match) is refused
// before anything of the bundle is used, not halfway through an install.
void CheckBundleEntries(zip_file_impl& archive, const char* path) {
  std::unique_ptr<i_dir::iterator> entry(archive.GetIterator());
  if (entry == nullptr) Throw(MSG_BUNDLE_DAMAGED, path, "");
  std::vector<char> block(kBundleHashBlock);
  for (; !entry->HoldsFailure(); entry->Next()) {
    if (entry->GetType() != FILE_TYPE_REGULAR) continue;
    std::unique_ptr<ri_file> data(archive.OpenI(entry.get(), false));
    bool whole = data != nullptr;
    while (whole) {
      std::uint64_t count = 0;
      data->Read(block.data(), kBundleHashBlock, count);
      if (data->HoldsFailure()) whole = false;
      if (count == 0) break;
    }
    if (!whole) Throw(MSG_BUNDLE_DAMAGED, path, NarrowName(entry->GetName()).c_str());
  }
}

// Names come from the bundle: nothing that could leave the directory or
// hide in a listing.
bool IsPlainFileName(const char* name) {
  if (name == nullptr || name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  for (const char* c = name; *c != '\0'; ++c) {
    unsigned char byte = static_cast<unsigned char>(*c);
    if (byte == '/' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

Common::UString Widened(const char* text) {
  Common::UString out;
  for (; *text != '\0'; ++text) out.push_back(static_cast<unsigned char>(*text));
  return out;
}

// A data file's entry and, when it came from the bundle, the bundle's
// archive, which must outlive the entry (members go in reverse order).
struct DataFileSource {
  std::unique_ptr<zip_file_impl> archive;
  std::unique_ptr<si_file> entry;
};

// The program's archive first, then the packages bundle.
DataFileSource OpenDataFile(const char* name) {
  DataFileSource source;
  source.entry.reset(OpenResourceFile(name));
  if (source.entry != nullptr) return source;
  const char* bundlePath = TheInstallerOptions.packages_bundle;
  if (bundlePath != nullptr) {
    source.archive = OpenPackagesBundle(bundlePath);
    source.entry.reset(source.archive->OpenI(Widened(name).c_str(), false));
  }
  if (source.entry == nullptr) Throw<NoResourceError>(MSG_DATA_FILE_NOT_FOUND, name);
  return source;
}

std::string LowerHexDigest(const std::uint8_t digest[16]) {
  std::string text;
  char pair[3];
  for (int i = 0; i < 16; ++i) {
    snprintf(pair, sizeof pair, "%02x", digest[i]);
    text += pair;
  }
  return text;
}

// "{0}" and "{1}" of a catalogue message in console text.
std::string MessageWithTwoArgs(MessageId message, const char* first, const char* second) {
  return FormatWithTwoArgs(ConsoleText(GetMessageText(message), 0), first, second);
}

// The private directory of this run's extracted resources: made once, in a
// root-owned place, so nobody else can plant or swap what is loaded from it.
std::string& PrivateResourceDir() {
  static std::string dir;
  return dir;
}

void RemovePrivateResourceDir() {
  const std::string& dir = PrivateResourceDir();
  if (dir.empty()) return;
  std::unique_ptr<posix_dir> current(OpenCurrentDir());
  if (current == nullptr) return;
  std::unique_ptr<posix_dir> private_dir(current->OpenDir(ConvertFromNative(dir.c_str()).c_str()));
  // At exit nobody hears of a failure; the run's marker lets a later run
  // remove what stays.
  if (private_dir != nullptr) static_cast<void>(RemoveDirectoryRecursive(private_dir.get(), false));
}

const std::string& GetPrivateResourceDir() {
  std::string& dir = PrivateResourceDir();
  if (dir.empty()) {
    dir = MakeRunTempDir("/tmp/dornick.XXXXXX");
    if (!dir.empty()) atexit(RemovePrivateResourceDir);
  }
  return dir;
}

[[noreturn]] void ExitOnTargetFailure(const std::string& path, int error) {
  fputs(MessageWithTwoArgs(MSG_RESOURCE_CREATE_FAILED, path.c_str(), strerror(error)).c_str(), stderr);
  fputc('\n', stderr);
  exit(-1);
}

}  // namespace

std::int64_t ReadInstallerSizeField(const char* head, const char* path, int kind) {
  const char* key = kind == 0 ? kInstallerSizeKey : kInstallerDataSizeKey;
  const char* found = strstr(head, key);
  if (found == nullptr) Throw(MSG_BUNDLE_INVALID_CONTENT, path);
  errno = 0;
  long long value = strtoll(found + strlen(key), nullptr, 10);
  // Zero, negative and out-of-range sizes describe no bundle.
  if (value <= 0 || errno == ERANGE) Throw(MSG_BUNDLE_INVALID_CONTENT, path);
  return value;
}

void VerifyPackagesBundle(ri_file* bundle, const char* path) {
  std::lock_guard<std::mutex> lock(VerifiedBundleMutex());
  if (DataPartStarts().count(path) != 0) return;

  char head[kBundleHeadSize] = {};
  std::uint64_t count = 0;
  bundle->Read(head, kBundleHeadSize, count);
  if (bundle->HoldsFailure()) Throw(MSG_BUNDLE_READ_ERROR, path);
  head[kBundleHeadSize - 1] = '\0';
  // A file of another form is no shell bundle, however short.
  if (strncmp(head, kShellHead, strlen(kShellHead)) != 0) return;
  if (count < kBundleHeadSize) Throw(MSG_BUNDLE_READ_ERROR, path);

  const std::uint64_t installerSize = static_cast<std::uint64_t>(ReadInstallerSizeField(head, path, 0));
  const std::uint64_t dataSize = static_cast<std::uint64_t>(ReadInstallerSizeField(head, path, 1));
  const char* key = strstr(head, kDigestKey);
  // The digest must lie inside the head itself.
  if (key == nullptr || static_cast<std::size_t>(key - head) + strlen(kDigestKey) + kDigestLength > kBundleHeadSize - 1)
    Throw(MSG_BUNDLE_INVALID_CONTENT, path);
  const std::string expected(key + strlen(kDigestKey), kDigestLength);

  const std::uint64_t fileSize = bundle->Size();
  if (bundle->HoldsFailure()) Throw(MSG_BUNDLE_READ_ERROR, path);
  // Both parts must lie inside the file; each size is below 2^63, so the
  // comparisons cannot overflow.
  if (fileSize < kBundleHeadSize || installerSize > fileSize - kBundleHeadSize ||
      dataSize > fileSize - kBundleHeadSize - installerSize)
    Throw(MSG_BUNDLE_INVALID_CONTENT, path);
  // Whatever the program reads of the bundle must be covered by the digest:
  // nothing may follow the data part.
  if (dataSize != fileSize - kBundleHeadSize - installerSize) Throw(MSG_BUNDLE_NOT_COVERED, path);

  bundle->SeekCurrent(static_cast<std::int64_t>(installerSize));
  if (bundle->HoldsFailure()) Throw(MSG_BUNDLE_MD5_ERROR, path);
  Md5Context context;
  Md5Init(context);
  std::vector<char> block(kBundleHashBlock);
  std::uint64_t remaining = dataSize;
  for (;;) {
    count = 0;
    bundle->Read(block.data(), kBundleHashBlock, count);
    if (bundle->HoldsFailure()) Throw(MSG_BUNDLE_MD5_ERROR, path);
    if (count == 0) break;
    if (count > remaining) count = remaining;
    Md5Update(context, block.data(), static_cast<std::size_t>(count));
    remaining -= count;
    if (count < kBundleHashBlock) break;
  }
  std::uint8_t digest[16];
  Md5Final(context, digest);
  const std::string computed = LowerHexDigest(digest);
  if (computed != expected) Throw(MSG_BUNDLE_MD5_MISMATCH, path, computed.c_str(), expected.c_str());

  DataPartStarts()[path] = kBundleHeadSize + installerSize;
  bundle->Seek(0);
}

std::unique_ptr<zip_file_impl> OpenPackagesBundle(const char* path) {
  // The file objects keep no reason for a failed open: ask the system first.
  // Without blocking, so that a FIFO or a device in its place cannot hold
  // the run; only a regular file is a bundle.
  const int probe = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (probe < 0) {
    const int failure = errno;
    Throw(MSG_BUNDLE_OPEN_FAILED, path, strerror(failure));
  }
  struct stat info;
  const bool regular = fstat(probe, &info) == 0 && S_ISREG(info.st_mode);
  close(probe);
  if (!regular) Throw(MSG_BUNDLE_NOT_REGULAR, path);
  std::unique_ptr<posix_dir> current(OpenCurrentDir());
  ri_file* bundle = current != nullptr ? current->OpenI(ConvertFromNative(path).c_str(), true) : nullptr;
  if (bundle == nullptr) Throw(MSG_BUNDLE_OPEN_FAILED, path, strerror(EIO));
  try {
    VerifyPackagesBundle(bundle, path);
  } catch (...) {
    delete bundle;
    throw;
  }
  std::unique_ptr<zip_file_impl> archive(OpenZipArchive(bundle));
  if (archive == nullptr) Throw(MSG_BUNDLE_NOT_A_CONTAINER, path);
  std::lock_guard<std::mutex> lock(VerifiedBundleMutex());
  // A shell bundle's archive must lie wholly in its digested data part
  // (nothing follows that part): an entry or a directory reaching back into
  // the unhashed part could be anything. Where the archive's own offsets
  // count from does not matter (an archive adjusted with "zip -A" counts
  // them from the file's start).
  const auto start = DataPartStarts().find(path);
  if (start != DataPartStarts().end() && archive->FirstUsedOffset() < start->second)
    Throw(MSG_BUNDLE_NOT_COVERED, path);
  if (CheckedBundlePaths().count(path) == 0) {
    CheckBundleEntries(*archive, path);
    CheckedBundlePaths().insert(path);
  }
  return archive;
}

void CopyResourceToFile(o_file* file, si_file* entry) {
  if (!Processor::CopyFile(file, entry, nullptr, nullptr)) Throw(MSG_DATA_COPY_ERROR, GetTempDirPath().c_str());
}

std::string ExtractDataFile(const char* directory, const char* entry, const char* target) {
  struct stat info;
  std::unique_ptr<posix_dir> current(OpenCurrentDir());
  std::unique_ptr<posix_dir> dir(current != nullptr ? current->OpenDir(ConvertFromNative(directory).c_str()) : nullptr);
  if (dir == nullptr || stat(directory, &info) != 0 || !S_ISDIR(info.st_mode))
    Throw(MSG_DATA_OPEN_TEMP_DIR_ERROR, directory);
  const char* name = target != nullptr ? target : entry;
  const std::string result = std::string(directory) + "/" + (name != nullptr ? name : "");
  if (!IsPlainFileName(entry) || !IsPlainFileName(name)) Throw(MSG_DATA_CREATE_TEMP_FILE_ERROR, result.c_str());

  DataFileSource source = OpenDataFile(entry);
  // A name already there, or a link planted in its place, is never followed.
  std::unique_ptr<posix_file> file(dir->Open(result, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, true, 0600));
  if (file == nullptr) Throw(MSG_DATA_CREATE_TEMP_FILE_ERROR, result.c_str());
  try {
    // Not synced: the file lives in a temporary directory of this run, read
    // by its child commands from the page cache and removed when it ends;
    // after a crash a later run removes it, so a sync would buy nothing.
    CopyResourceToFile(file.get(), source.entry.get());
    if (file->HoldsFailure()) Throw(MSG_DATA_COPY_ERROR, GetTempDirPath().c_str());
  } catch (...) {
    // A cut copy must never be taken for the whole file.
    file.reset();
    unlink(result.c_str());
    throw;
  }
  return result;
}

std::string ReadDataFile(const char* entry, std::size_t limit) {
  DataFileSource source = OpenDataFile(entry);
  std::string text;
  char block[4096];
  for (;;) {
    std::uint64_t count = 0;
    source.entry->Read(block, sizeof block, count);
    if (source.entry->HoldsFailure() || text.size() + count > limit) Throw(MSG_BUNDLE_READ_ERROR, entry);
    if (count == 0) break;
    text.append(block, static_cast<std::size_t>(count));
  }
  return text;
}

char* ExtractResourceFile(const char* entry, const char* target, bool load) {
  if (entry == nullptr) {
    LogError("ExtractResourceFile: no entry name");
    exit(-1);
  }
  const char* given = target != nullptr ? target : entry;
  std::unique_ptr<si_file> source(OpenResourceFileUtf16(Widened(entry).c_str()));
  if (source == nullptr) {
    fputs(MessageWithTwoArgs(MSG_RESOURCE_OPEN_FAILED, "ZipData", entry).c_str(), stderr);
    fprintf(stderr, "\n%s\n", entry);
    exit(-1);
  }

  const bool absolute = given[0] == '/';
  std::string full = given;
  if (!absolute) {
    const std::string& dir = GetPrivateResourceDir();
    if (dir.empty()) ExitOnTargetFailure("/tmp/dornick.XXXXXX", errno);
    full = dir + "/" + given;
  }
  const bool library = strstr(given, ".so") != nullptr;
  // Relative targets are new names in the private directory; no target is
  // reached through a link.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (absolute ? O_TRUNC : O_EXCL);
  int fd = open(full.c_str(), flags, 0600);
  if (fd < 0) ExitOnTargetFailure(full, errno);

  std::vector<char> block(kResourceCopyBlock);
  for (;;) {
    std::uint64_t count = 0;
    source->Read(block.data(), kResourceCopyBlock, count);
    if (source->HoldsFailure()) {
      SafeClose(fd);
      unlink(full.c_str());
      ExitOnTargetFailure(full, EIO);
    }
    if (count == 0) break;
    if (const int error = WriteAll(fd, block.data(), static_cast<size_t>(count)); error != 0) {
      SafeClose(fd);
      unlink(full.c_str());
      ExitOnTargetFailure(full, error);
    }
  }
  if (!library && fchmod(fd, strstr(entry, ".txt") != nullptr ? 0644 : 0755) != 0) {
    const int error = errno;
    SafeClose(fd);
    unlink(full.c_str());
    ExitOnTargetFailure(full, error);
  }
  if (SafeClose(fd) != 0) {
    int error = errno;
    unlink(full.c_str());
    ExitOnTargetFailure(full, error);
  }
  source.reset();

  if (library && load) {
    if (dlopen(full.c_str(), RTLD_LAZY) == nullptr) {
      const char* reason = dlerror();
      LogError("dlopen error: %s.", reason != nullptr ? reason : "");
    }
    unlink(full.c_str());
  }
  return strdup(full.c_str());
}

char* GetInstallSO(const char* name, bool installedCopy, const char* entry) {
  LogVerbose("GetInstallSO(%s,%d)", name, installedCopy ? 1 : 0);
  if (installedCopy) {
    static const std::string uninstallDir = [] {
      const unsigned short* value = GetResourceValue("product_short_name");
      std::string product;
      for (; value != nullptr && *value != 0; ++value) product.push_back(static_cast<char>(*value & 0xFF));
      if (product.empty()) product = "MorvantideAgent";
      return GetBrandLibDir() + "/" + product + "/uninstall/";
    }();
    return strdup((uninstallDir + name).c_str());
  }
  return ExtractResourceFile(entry != nullptr ? entry : name, name, false);
}

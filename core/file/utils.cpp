/*
 * Creates and removes directory trees, copies streams and sends small requests through the
 * file-object interfaces. Failures travel as pending errors on the objects; the helpers here move
 * them into returned Common::Error values. Creation probes the path, then walks up to a parent it
 * can create or finds present, and comes back down. Removal has two routes: a directory with an
 * absolute path is emptied through descriptors, another through its interface objects. Both
 * removal routes go on after a failure and keep the first error.
 */
#include "core/file/utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/common/resource/message_table.h"
#include "core/file/unix/native_name.h"
#include "core/linex/linux_misc.h"

namespace {

const char kFile[] = "core/file/utils";
// Names relative to the object itself: "." makes CreateDir and RemoveDir act on the directory the
// object stands for, ".." opens its parent.
const unsigned short kSelf[] = {'.', 0};
const unsigned short kParent[] = {'.', '.', 0};

Common::ErrorLocation Here(const char* function, std::uint32_t line) {
  return Common::MakeErrorLocation(kFile, function, line);
}

// Takes the object's pending error when it holds a failure; empty otherwise.
Common::Error TakeFailure(file_object& object) {
  // The reset also drops pending state that does not count as a failure, so the object is clear on
  // this path too.
  if (!object.HoldsFailure()) {
    object.ResetPendingError();
    return Common::Error();
  }
  return TakeFileError(object);
}

// Searches the whole chain, because the code looked for may sit on a node below the top one.
bool ChainHas(const Common::Error& error, std::uint32_t code) {
  for (const Common::ErrorInfo* node = error.GetInfo(); node; node = node->next)
    if (node->code == code) return true;
  return false;
}

enum class Existence { Missing, Directory, Other };

// What stands at the directory's path now; leaves no error pending.
Existence Probe(rio_dir* directory) {
  std::unique_ptr<i_dir::iterator> self(directory->GetSelfIterator());
  // Whatever the reason for the null, the answer is Missing; the caller then tries to create the
  // directory, and that attempt yields the real error.
  if (!self) {
    directory->ResetPendingError();
    return Existence::Missing;
  }
  const std::uint32_t type = self->GetType();
  if (type == FILE_TYPE_DIRECTORY) return Existence::Directory;
  if (type == FILE_TYPE_SYMLINK) {
    // A link to a directory serves as the directory: listing follows it.
    std::unique_ptr<i_dir::iterator> listing(directory->GetIterator());
    directory->ResetPendingError();
    if (listing) return Existence::Directory;
  }
  return Existence::Other;
}

// Carries FILE_ERROR_ALREADY_EXISTS as its top code, which is what CreateDirectoryRecursive tests
// to stop instead of walking up.
Common::Error NotADirectory(std::uint32_t line) {
  Common::Error error(FILE_ERROR_ALREADY_EXISTS, GetMessageText(MSG_FILE_ALREADY_EXISTS),
                      Here("CreateDirectoryRecursive", line));
  error.AddPosixError(ENOTDIR);
  return error;
}

// CreateDir(".") on the directory: empty when it exists as a directory now.
Common::Error CreateSelf(rio_dir* directory) {
  directory->CreateDir(kSelf, nullptr);
  Common::Error error = TakeFailure(*directory);
  // Another process may have created the directory first, so "already exists" is settled by a
  // fresh probe and not taken as a failure outright.
  if (error && ChainHas(error, FILE_ERROR_ALREADY_EXISTS)) {
    if (Probe(directory) == Existence::Directory) return Common::Error();
    return NotADirectory(__LINE__);
  }
  return error;
}

bool IsEmptyText(const unsigned short* text) { return !text || !*text; }

// --- removal through descriptors ---

struct RemovalResult {
  Common::Error first;
  // Call right after the failing call: the error is built from its errno.
  void Record(std::uint32_t code, const unsigned short* message, const std::string& path, std::uint32_t line) {
    // Saved at once, since anything run before the error is built could change errno.
    const int err = errno;
    if (first) return;
    errno = err;
    first = MakePosixFileError(code, message, path.c_str(), nullptr, Here("RemoveDirectoryRecursive", line));
  }
};

// Avoids a doubled slash: "/" and "a" give "/a", while "/a" and "b" give "/a/b".
std::string Join(const std::string& directory, const char* name) {
  return !directory.empty() && directory.back() == '/' ? directory + name : directory + "/" + name;
}

// Removes what the open directory holds. Subdirectories are opened relative
// to their parent without following links, so a link that replaced one is
// removed as a link and its target is never touched.
void RemoveContents(int fd, const std::string& path, RemovalResult& result) {
  // fdopendir takes over the descriptor it is given and closedir closes it. The duplicate is spent
  // on the listing, so fd stays open for the unlinkat and openat calls below.
  int listFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* stream = listFd < 0 ? nullptr : fdopendir(listFd);
  if (!stream) {
    // Recorded before SafeClose, which could overwrite errno.
    result.Record(FILE_ERROR_OPEN, GetMessageText(MSG_FILE_OPEN_FAILED), path, __LINE__);
    if (listFd >= 0) SafeClose(listFd);
    return;
  }
  // Names are gathered first and removed after closedir, so that the directory does not change
  // under readdir.
  std::vector<std::string> names;
  std::vector<std::string> directories;
  while (dirent* entry = readdir(stream)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    // Some file systems give no type in the listing. If the stat fails too, the entry is handled
    // as a file and unlinkat reports what is wrong.
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) type = DT_DIR;
    }
    (type == DT_DIR ? directories : names).push_back(name);
  }
  closedir(stream);
  for (const std::string& name : names) {
    // ENOENT means that the entry is already gone, which is the result wanted.
    if (unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    // Join may allocate and so change errno; it is put back for Record.
    const int err = errno;
    const std::string child = Join(path, name.c_str());
    errno = err;
    result.Record(FILE_ERROR_DELETE, GetMessageText(MSG_FILE_DELETE_FAILED), child, __LINE__);
  }
  for (const std::string& name : directories) {
    const std::string child = Join(path, name.c_str());
    int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      if (errno == ENOTDIR || errno == ELOOP) {
        // Replaced by a link or a file since the listing: remove that entry.
        if (unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT)
          result.Record(FILE_ERROR_DELETE, GetMessageText(MSG_FILE_DELETE_FAILED), child, __LINE__);
      } else if (errno != ENOENT) {
        result.Record(FILE_ERROR_OPEN, GetMessageText(MSG_FILE_OPEN_FAILED), child, __LINE__);
      }
      continue;
    }
    // The path only serves error messages; access goes through sub. Each level of nesting keeps a
    // descriptor open until its contents are done.
    RemoveContents(sub, child, result);
    SafeClose(sub);
    // If something inside could not be removed, this fails as well, but Record keeps the earlier
    // and more telling error.
    if (unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      result.Record(FILE_ERROR_DELETE, GetMessageText(MSG_FILE_DELETE_FAILED), child, __LINE__);
  }
}

// --- removal through the interfaces, for directories without a system path ---

void RecordFrom(file_object& object, Common::Error& result) {
  if (!result && object.HoldsFailure()) result = TakeFileError(object);
}

// Walks the tree with an explicit stack instead of recursion. A directory is met twice at the
// front: first it is listed and its subdirectories are pushed before it, later it is empty and
// gets removed. With top holding a, and a holding b, the list grows to b, a, top and is removed in
// that order.
Common::Error RemoveThroughInterfaces(rio_dir* top, bool keepTop) {
  Common::Error result;
  std::deque<std::pair<rio_dir*, bool>> list{{top, false}};
  while (!list.empty()) {
    // These are references into the deque. They survive emplace_front but not pop_front, hence the
    // copies in current and done.
    auto& [directory, visited] = list.front();
    if (!visited) {
      visited = true;
      rio_dir* current = directory;
      std::vector<Common::UString> names;
      std::unique_ptr<i_dir::iterator> it(current->GetIterator());
      if (!it) {
        RecordFrom(*current, result);
      } else {
        for (; !it->HoldsFailure(); it->Next()) {
          const std::uint32_t type = it->GetType();
          if (type == FILE_TYPE_DIRECTORY || type == FILE_TYPE_DIRECTORY_NOT_ENTERED_1 ||
              type == FILE_TYPE_DIRECTORY_NOT_ENTERED_2) {
            rio_dir* sub = current->OpenDir(it.get());
            if (!sub) {
              RecordFrom(*current, result);
              continue;
            }
            // The two "not entered" types start as visited: they are never listed, just removed
            // with RemoveDir.
            list.emplace_front(sub, type != FILE_TYPE_DIRECTORY);
          } else if (type < FILE_TYPE_DIRECTORY) {
            const unsigned short* name = it->GetName();
            // A null name becomes an empty one, as kSelf + 1 points at the terminator.
            names.emplace_back(name ? name : kSelf + 1);
          }
        }
      }
      // The iterator is released before the files it listed are removed.
      it.reset();
      for (const Common::UString& name : names) {
        current->Remove(name.c_str());
        RecordFrom(*current, result);
      }
      continue;
    }
    rio_dir* done = directory;
    list.pop_front();
    // The top sits at the back of the list, so an empty list means that done is the caller's
    // object. It is returned from here or below, before the delete that frees the opened
    // subdirectories.
    if (list.empty() && keepTop) return result;
    done->RemoveDir(kSelf);
    RecordFrom(*done, result);
    if (list.empty()) return result;
    delete done;
  }
  return result;
}

}  // namespace

Common::Error CreateDirectoryRecursive(rio_dir* directory) {
  switch (Probe(directory)) {
    case Existence::Directory: return Common::Error();
    case Existence::Other: return NotADirectory(__LINE__);
    case Existence::Missing: break;
  }
  // A parent that cannot be opened ends the walk up; the creation's own
  // error is the one reported.
  std::unique_ptr<rio_dir> parent(directory->OpenDir(kParent));
  directory->ResetPendingError();
  Common::Error error = CreateSelf(directory);
  // CreateSelf turns an existing directory into success, so this code means that something else
  // occupies the path.
  if (!error || error.GetCode() == FILE_ERROR_ALREADY_EXISTS) return error;

  // Walk up to the highest missing directory.
  std::vector<std::unique_ptr<rio_dir>> opened;
  // Holds the directories still to create, highest first. For /a/b/c/d with only /a present, the
  // walk fails at c, creates b, and leaves c, d to be created in that order.
  std::deque<rio_dir*> list{directory};
  bool walked = false;
  while (parent) {
    // Ends the walk when the opened parent does not compare as 1 or has no path, which keeps it
    // from going round at the top.
    if (parent->CompareDir(list.front()) != 1 || IsEmptyText(parent->GetDirPath())) break;
    error = CreateSelf(parent.get());
    if (!error) {
      walked = true;
      break;
    }
    if (error.GetCode() == FILE_ERROR_ALREADY_EXISTS) break;  // a file in the way
    rio_dir* next = parent->OpenDir(kParent);
    parent->ResetPendingError();
    list.push_front(parent.get());
    // opened owns the parents while list holds plain pointers to them; moving the unique_ptr
    // leaves the object where it is.
    opened.push_back(std::move(parent));
    parent.reset(next);
  }
  if (!walked) return error;
  for (rio_dir* d : list) {
    error = CreateSelf(d);
    if (error) return error;
  }
  return Common::Error();
}

Common::Error RemoveDirectoryRecursive(rio_dir* directory, bool keepTop) {
  const unsigned short* wide = directory->GetDirPath();
  const std::string path = IsEmptyText(wide) ? std::string() : ConvertToNative(wide);
  // Without an absolute system path there is nothing to open by descriptor.
  if (path.empty() || path[0] != '/') return RemoveThroughInterfaces(directory, keepTop);

  RemovalResult result;
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    result.Record(FILE_ERROR_OPEN, GetMessageText(MSG_FILE_OPEN_FAILED), path, __LINE__);
  } else {
    RemoveContents(fd, path, result);
    SafeClose(fd);
  }
  // Tried even after earlier failures.
  if (!keepTop) {
    directory->RemoveDir(kSelf);
    // A later failure stays pending on its object; the first one is returned.
    if (!result.first) result.first = TakeFailure(*directory);
  }
  return result.first;
}

// Copying 10 bytes with a buffer of 4 reads 4, 4, 2 and then 0, which ends the loop. On failure,
// copied counts only the blocks whose write succeeded.
Common::Error SimpleCopyFile(i_file* source, o_file* target, std::uint64_t& copied, std::uint64_t bufferSize) {
  copied = 0;
  if (!source || bufferSize == 0)
    return Common::Error(FILE_ERROR_READ, GetMessageText(MSG_FILE_READ_FAILED), Here("SimpleCopyFile", __LINE__));
  if (!target)
    return Common::Error(FILE_ERROR_WRITE, GetMessageText(MSG_FILE_WRITE_FAILED), Here("SimpleCopyFile", __LINE__));
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[bufferSize]);
  if (!buffer)
    return Common::Error(FILE_ERROR_NO_MEMORY, GetMessageText(MSG_FILE_NO_MEMORY), Here("SimpleCopyFile", __LINE__));
  for (;;) {
    std::uint64_t n = 0;
    source->Read(buffer.get(), bufferSize, n);
    if (source->HoldsFailure()) return TakeFileError(*source);
    if (n == 0) return Common::Error();
    target->Write(buffer.get(), n);
    if (target->HoldsFailure()) return TakeFileError(*target);
    copied += n;
  }
}

Common::Error SimpleCopyFile(i_file* source, o_file* target, std::uint64_t bufferSize) {
  std::uint64_t copied;
  return SimpleCopyFile(source, target, copied, bufferSize);
}

// IOCTL gets the address of a record that starts with its request code, and the answer is read
// back from the same record. The other requests below work alike.
Common::Error GetUnixFileFlags(i_dir* directory, const unsigned short* name, std::uint32_t& flags) {
  flags = 0;
  std::unique_ptr<ri_file> file(directory->OpenI(name, true));
  if (!file) return TakeFailure(*directory);
  UnixFileFlagsRequest request{FileRequestCode("GUFL"), 0};
  file->IOCTL(&request);
  Common::Error error = TakeFailure(*file);
  if (!error) flags = request.flags;
  return error;
}

Common::Error GetFileValueByName(o_dir* directory, const unsigned short* name, std::uint32_t& value) {
  FileValueByNameRequest request{FileRequestCode("GMFN"), name, 0};
  directory->IOCTL(&request);
  Common::Error error = TakeFailure(*directory);
  value = error ? 0 : request.value;
  return error;
}

Common::Error SetFileValueByName(o_dir* directory, const unsigned short* name, std::uint32_t value) {
  FileValueByNameRequest request{FileRequestCode("SMFN"), name, value};
  directory->IOCTL(&request);
  return TakeFailure(*directory);
}

Common::Error SetFileValue(file_object* file, std::uint32_t value) {
  FileValueRequest request{FileRequestCode("SMUF"), value};
  file->IOCTL(&request);
  return TakeFailure(*file);
}

// Backs up character and block device nodes and restores them elsewhere,
// as root inside the throw-away root, in a directory on a nodev file system
// so that the nodes cannot be used. Prints one line per restored node:
// "<name> <type> <major>:<minor> <mode> <uid>:<gid> <opened>".
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "tests/core/file/backup_peers.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string root = argv[1];
  const std::string in = root + "/in", out = root + "/out";
  if (mkdir(root.c_str(), 0700) != 0 || mkdir(in.c_str(), 0700) != 0 || mkdir(out.c_str(), 0700) != 0) return 3;
  const struct {
    const char* name;
    mode_t mode;
    dev_t device;
  } nodes[] = {{"char", S_IFCHR | 0640, makedev(1, 3)}, {"block", S_IFBLK | 0604, makedev(7, 0)}};
  posix_dir source(in), target(out);
  for (const auto& n : nodes) {
    const std::string path = in + "/" + n.name;
    if (mknod(path.c_str(), n.mode, n.device) != 0 || lchown(path.c_str(), 12, 34) != 0) return 4;
    RecordingSink sink;
    if (!Backup(source, n.name, &sink, nullptr).IsEmpty()) return 5;
    if (!Restore(target, n.name, sink.chunks).IsEmpty()) return 6;
    struct stat st;
    const std::string restored = out + "/" + n.name;
    if (lstat(restored.c_str(), &st) != 0) return 7;
    const int fd = open(restored.c_str(), O_RDONLY | O_NONBLOCK);
    const bool opened = fd >= 0;
    if (opened) close(fd);
    std::printf("%s %s %u:%u %04o %u:%u %s\n", n.name,
                S_ISCHR(st.st_mode)   ? "c"
                : S_ISBLK(st.st_mode) ? "b"
                                      : "?",
                major(st.st_rdev), minor(st.st_rdev), unsigned(st.st_mode & 07777), unsigned(st.st_uid),
                unsigned(st.st_gid), opened ? "opened" : "refused");
  }
  return 0;
}

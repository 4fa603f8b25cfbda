// MD5 of a 1 GiB file, whole processes: this program's --hash mode (32 KiB
// reads through Md5Update, md5sum's own read size) beside md5sum, alternating.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/common/md5.h"
#include "tests/core/common/bench_support.h"

namespace {

// Compares the speed of this program's own hashing with md5sum, after checking that both give the
// same digest. The one executable plays three parts, chosen in main by its arguments: measuring
// helper, hasher, and the bench itself, which starts the other two as child processes.
std::string Hex(const std::uint8_t digest[16]) {
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

// Prints the digest of the file like md5sum; 1 when it cannot be read.
int Hash(const char* path) {
  std::vector<unsigned char> piece(32 * 1024);
  Md5Context context;
  Md5Init(context);
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return 1;
  // Declared outside the loop because its last value tells end of file (0) from a read error (-1).
  ssize_t n;
  while ((n = read(fd, piece.data(), piece.size())) > 0) Md5Update(context, piece.data(), std::size_t(n));
  close(fd);
  if (n < 0) return 1;
  std::uint8_t digest[16];
  Md5Final(context, digest);
  std::printf("%s  %s\n", Hex(digest).c_str(), path);
  return 0;
}

// Gives an empty string when the command cannot be started or prints nothing.
std::string FirstWord(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char line[4096];
    if (fgets(line, sizeof line, p)) out = line;
    pclose(p);
  }
  return out.substr(0, out.find(' '));
}

}  // namespace

int main(int argc, char** argv) {
  // Must come first: the bench starts this program again to measure each command, and that copy
  // must not begin a bench of its own.
  if (int rc = Bench::MeasureMode(argc, argv); rc >= 0) return rc;
  if (argc == 3 && std::strcmp(argv[1], "--hash") == 0) return Hash(argv[2]);

  Bench::ScratchDir dir;
  if (!dir.ok()) return 1;
  const std::string path = dir / "data";
  {
    std::vector<unsigned char> piece(1 << 20);
    unsigned state = 12345;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return 1;
    for (int p = 0; p < 1024; ++p) {
      // The state carries on from piece to piece, so the 1024 pieces of 1 MiB differ.
      for (auto& b : piece) b = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24);
      if (write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) return 1;
    }
    close(fd);
  }
  const std::string self = Bench::SelfPath();
  const std::string ours = FirstWord("'" + self + "' --hash '" + path + "'");
  const std::string theirs = FirstWord("md5sum '" + path + "'");
  // The length check matters when both commands fail: two empty strings would compare equal.
  if (ours.size() != 32 || ours != theirs) {
    std::fprintf(stderr, "bench_md5: digests differ: ours %s, md5sum %s\n", ours.c_str(), theirs.c_str());
    return 1;
  }

  Bench::Side md5, peer;
  Bench::Alternate(Bench::kMinimumRounds, {self, "--hash", path}, {"md5sum", path}, md5, peer);
  Bench::PrintTimes("md5 of 1 GiB (whole process, digests agree)", "md5sum", md5, peer);
  return md5.ok && peer.ok ? 0 : 1;
}

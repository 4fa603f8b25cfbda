// MD5 of a 1 GiB file, read in 1 MiB pieces, beside md5sum on the same file.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/common/md5.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string Hex(const std::uint8_t digest[16]) {
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

}  // namespace

int main() {
  const std::size_t kPiece = 1 << 20;
  const std::size_t kPieces = 1024;
  char dir[] = "/tmp/bench_md5.XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string path = std::string(dir) + "/data";
  std::vector<unsigned char> piece(kPiece);
  unsigned state = 12345;
  {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return 1;
    for (std::size_t p = 0; p < kPieces; ++p) {
      for (auto& b : piece) b = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24);
      if (write(fd, piece.data(), kPiece) != static_cast<ssize_t>(kPiece)) return 1;
    }
    close(fd);
  }

  auto start = std::chrono::steady_clock::now();
  Md5Context context;
  Md5Init(context);
  int fd = open(path.c_str(), O_RDONLY);
  ssize_t n;
  while ((n = read(fd, piece.data(), kPiece)) > 0) Md5Update(context, piece.data(), std::size_t(n));
  close(fd);
  std::uint8_t digest[16];
  Md5Final(context, digest);
  const double ours = Seconds(start);

  start = std::chrono::steady_clock::now();
  std::string command = "md5sum '" + path + "'";
  std::string theirs;
  if (FILE* p = popen(command.c_str(), "r")) {
    char line[256];
    if (fgets(line, sizeof line, p)) theirs.assign(line, 32);
    pclose(p);
  }
  const double peer = Seconds(start);

  std::printf("md5 1 GiB: Md5Update %.2f s (%.0f MiB/s), md5sum %.2f s (%.0f MiB/s), ratio %.2f, digests %s\n", ours,
              1024 / ours, peer, 1024 / peer, ours / peer, Hex(digest) == theirs ? "agree" : "DIFFER");
  unlink(path.c_str());
  rmdir(dir);
  return Hex(digest) == theirs ? 0 : 1;
}

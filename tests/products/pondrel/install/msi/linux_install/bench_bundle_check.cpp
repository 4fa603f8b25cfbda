// VerifyPackagesBundle over a shell bundle with a 1 GiB data part, beside
// the same digest by tail | head | md5sum. Prints the times and the peak
// resident size of each side.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/file/unix/posixsp.h"
#include "products/pondrel/install/msi/linux_install/bundle.h"
#include "products/pondrel/install/msi/linux_install/error.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long PeakKilobytes(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_maxrss;
}

std::string Md5sumOf(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  char digest[33] = {};
  if (pipe != nullptr) {
    if (fread(digest, 1, 32, pipe) != 32) digest[0] = '\0';
    pclose(pipe);
  }
  return digest;
}

}  // namespace

int main() {
  char pattern[] = "/var/tmp/bench_bundle_check.XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  const std::string path = dir + "/bundle.sh";
  const std::uint64_t installerSize = 1 << 20;
  const std::uint64_t dataSize = std::uint64_t(1) << 30;
  const std::uint64_t dataStart = 4096 + installerSize;

  {
    FILE* file = fopen(path.c_str(), "w");
    if (file == nullptr) return 1;
    std::vector<char> block(1 << 20);
    std::mt19937_64 random(7);
    for (char& c : block) c = static_cast<char>(random());
    fseek(file, 4096, SEEK_SET);
    fwrite(block.data(), 1, installerSize, file);
    for (std::uint64_t done = 0; done < dataSize; done += block.size()) {
      block[done / block.size() % block.size()] ^= 1;
      fwrite(block.data(), 1, block.size(), file);
    }
    fclose(file);
  }
  const std::string peer = "tail -c +" + std::to_string(dataStart + 1) + " '" + path + "' | head -c " +
                           std::to_string(dataSize) + " | md5sum";
  auto start = std::chrono::steady_clock::now();
  const std::string digest = Md5sumOf(peer);
  const double peerSeconds = Seconds(start);
  const long peerPeak = PeakKilobytes(RUSAGE_CHILDREN);
  {
    std::string head = "#!/bin/bash\nlet INSTALLER_SIZE=" + std::to_string(installerSize) +
                       "\nlet INSTALLER_DATA_SIZE=" + std::to_string(dataSize) + "\nINSTALLER_DATA_MD5=\"" + digest +
                       "\"\n";
    head.resize(4095, ' ');
    head += '\n';
    FILE* file = fopen(path.c_str(), "r+");
    fwrite(head.data(), 1, head.size(), file);
    fclose(file);
  }

  std::unique_ptr<posix_dir> cwd(OpenCurrentDir());
  Common::UString name(path.begin(), path.end());
  std::unique_ptr<ri_file> bundle(cwd->OpenI(name.c_str(), true));
  bool passed = bundle != nullptr;
  start = std::chrono::steady_clock::now();
  try {
    if (passed) VerifyPackagesBundle(bundle.get(), path.c_str());
  } catch (const FatalError& error) {
    std::fprintf(stderr, "bench_bundle_check: %s\n", error.descr);
    passed = false;
  }
  const double oursSeconds = Seconds(start);
  const double megabytes = double(dataSize) / 1e6;
  std::printf(
      "VerifyPackagesBundle of a %.0f MB data part: %.2f s (%.0f MB/s, peak RSS %ld KB), tail | head | md5sum "
      "%.2f s (%.0f MB/s, peak RSS %ld KB), ratio %.2f%s\n",
      megabytes, oursSeconds, megabytes / oursSeconds, PeakKilobytes(RUSAGE_SELF), peerSeconds, megabytes / peerSeconds,
      peerPeak, oursSeconds / peerSeconds, passed ? "" : " (check failed)");
  std::system(("rm -rf '" + dir + "'").c_str());
  return passed ? 0 : 1;
}

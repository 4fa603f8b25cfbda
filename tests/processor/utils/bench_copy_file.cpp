// Copies a 200 MB deflated zip entry into a file with CopyFile, and the same
// entry with `unzip -p` beside it.
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "core/file/unix/posixsp.h"
#include "core/file/zipfile.h"
#include "processor/utils/file_copy.h"
#include "tests/core/file/zip_fixture.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

Common::UString Wide(const std::string& text) { return Common::UString(text.begin(), text.end()); }

long long FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/bench_copy_file.XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string zipPath = dir + "/bench.zip";
  const std::string ours = dir + "/copied.bin";
  const std::string theirs = dir + "/unzipped.bin";
  const std::size_t total = 200000000;
  {
    std::string data = Compressible(total / 2) + Incompressible(total / 2);
    std::ofstream(zipPath, std::ios::binary) << BuildZip({{"entry.bin", data, 8}});
  }

  std::unique_ptr<posix_dir> cwd(OpenCurrentDir());
  auto start = std::chrono::steady_clock::now();
  std::unique_ptr<zip_file_impl> zip(OpenZipArchive(cwd->OpenI(Wide(zipPath).c_str(), true)));
  if (!zip) {
    std::fprintf(stderr, "bench_copy_file: cannot open %s\n", zipPath.c_str());
    return 1;
  }
  std::unique_ptr<ri_file> entry(zip->OpenI(Wide("entry.bin").c_str(), false));
  std::unique_ptr<ro_file> target(cwd->Create(Wide(ours).c_str(), false, nullptr));
  const bool copied = entry && target && Processor::CopyFile(target.get(), entry.get(), nullptr, nullptr);
  target.reset();
  const double copySeconds = Seconds(start);

  start = std::chrono::steady_clock::now();
  const int rc = std::system(("unzip -p '" + zipPath + "' entry.bin > '" + theirs + "'").c_str());
  const double peerSeconds = Seconds(start);

  const bool same = FileSize(ours) == static_cast<long long>(total) && FileSize(theirs) == FileSize(ours);
  std::printf(
      "CopyFile %.0f MB deflated zip entry to a file: CopyFile %.2f s (%.0f MB/s), unzip -p %.2f s "
      "(%.0f MB/s), ratio %.2f%s\n",
      double(total) / 1e6, copySeconds, double(total) / 1e6 / copySeconds, peerSeconds,
      double(total) / 1e6 / peerSeconds, copySeconds / peerSeconds,
      !copied ? " (CopyFile failed)" : (rc != 0 ? " (unzip failed)" : (same ? "" : " (sizes differ)")));
  std::system(("rm -rf '" + dir + "'").c_str());
  return copied && same ? 0 : 1;
}

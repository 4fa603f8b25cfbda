// Extracts every entry of a generated 200 MB archive (incompressible and
// compressible files) with the zip reader, and with `unzip -p` beside it.
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/file/unix/posixsp.h"
#include "core/file/zipfile.h"
#include "tests/core/file/zip_fixture.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
  char pattern[] = "/tmp/bench_zipfile.XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string path = dir + "/bench.zip";
  std::vector<ZipEntrySpec> entries;
  for (int i = 0; i < 20; ++i) {
    entries.push_back({"noise/" + std::to_string(i) + ".bin", Incompressible(5 << 20, uint32_t(i + 1)), 8});
    entries.push_back({"text/" + std::to_string(i) + ".txt", Compressible(5 << 20), 8});
  }
  uint64_t total = 0;
  for (const ZipEntrySpec& e : entries) total += e.data.size();
  std::ofstream(path, std::ios::binary) << BuildZip(entries);
  entries.clear();

  auto start = std::chrono::steady_clock::now();
  std::unique_ptr<posix_dir> cwd(OpenCurrentDir());
  const Common::UString wide(path.begin(), path.end());
  std::unique_ptr<zip_file_impl> zip(OpenZipArchive(cwd->OpenI(wide.c_str(), true)));
  if (!zip) {
    std::fprintf(stderr, "bench_zipfile: cannot open %s\n", path.c_str());
    return 1;
  }
  std::vector<char> buffer(1 << 16);
  uint64_t read = 0;
  std::unique_ptr<i_dir::iterator> it(zip->GetIterator());
  for (; !it->HoldsFailure(); it->Next()) {
    std::unique_ptr<ri_file> entry(zip->OpenI(it.get(), false));
    uint64_t count = 0;
    do {
      entry->Read(buffer.data(), buffer.size(), count);
      read += count;
    } while (count > 0);
    if (entry->HoldsFailure()) std::fprintf(stderr, "bench_zipfile: entry failed\n");
  }
  const double ours = Seconds(start);

  start = std::chrono::steady_clock::now();
  const int rc = std::system(("unzip -p '" + path + "' > /dev/null").c_str());
  const double peer = Seconds(start);

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("zip extract %.0f MB: zip reader %.2f s (%.0f MB/s), unzip -p %.2f s (%.0f MB/s), ratio %.2f%s\n",
              double(total) / 1e6, ours, double(read) / 1e6 / ours, peer, double(total) / 1e6 / peer, ours / peer,
              rc == 0 ? "" : " (unzip failed)");
  std::printf("zip extract: peak memory of the benchmark %ld MB (the archive is built in memory first)\n",
              usage.ru_maxrss / 1024);
  std::system(("rm -rf '" + dir + "'").c_str());
  return read == total ? 0 : 1;
}

// The zip reader, whole processes: extracting every entry of a 200 MB archive
// (this program's --extract mode) beside `unzip -p` and beside peers/zip_limit,
// zlib straight from a memory map; then opening every entry by name in
// archives of 5,000 and 40,000 entries. Exits 1 when any side fails, a CRC
// mismatch included.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/file/unix/posixsp.h"
#include "core/file/zipfile.h"
#include "tests/core/common/bench_support.h"
#include "tests/core/file/zip_fixture.h"

namespace {

std::unique_ptr<zip_file_impl> Open(const std::string& path) {
  std::unique_ptr<posix_dir> cwd(OpenCurrentDir());
  const Common::UString wide(path.begin(), path.end());
  return std::unique_ptr<zip_file_impl>(OpenZipArchive(cwd->OpenI(wide.c_str(), true)));
}

// Reads every entry to its end; the reader checks each CRC-32 there.
int Extract(const char* path) {
  std::unique_ptr<zip_file_impl> zip = Open(path);
  if (!zip) return 1;
  std::vector<char> buffer(1 << 16);
  std::unique_ptr<i_dir::iterator> it(zip->GetIterator());
  for (; !it->HoldsFailure(); it->Next()) {
    std::unique_ptr<ri_file> entry(zip->OpenI(it.get(), false));
    if (!entry) return 1;
    uint64_t count = 0;
    do entry->Read(buffer.data(), buffer.size(), count);
    while (count > 0);
    if (entry->HoldsFailure()) {
      std::fprintf(stderr, "bench_zipfile: an entry failed (CRC-32 or data)\n");
      return 1;
    }
  }
  return 0;
}

bool CompareExtraction(const Bench::ScratchDir& dir) {
  const std::string path = dir / "bench.zip";
  std::vector<ZipEntrySpec> entries;
  for (int i = 0; i < 20; ++i) {
    entries.push_back({"noise/" + std::to_string(i) + ".bin", Incompressible(5 << 20, uint32_t(i + 1)), 8});
    entries.push_back({"text/" + std::to_string(i) + ".txt", Compressible(5 << 20), 8});
  }
  std::ofstream(path, std::ios::binary) << BuildZip(entries);
  entries.clear();

  const std::string limit = Bench::SelfPath().substr(0, Bench::SelfPath().rfind('/') + 1) + "peers/zip_limit";
  Bench::Side ours, unzip, zlib;
  for (int i = 0; i < Bench::kMinimumRounds; ++i) {
    ours.Add(Bench::Spawn({Bench::SelfPath(), "--extract", path}));
    unzip.Add(Bench::Spawn({"unzip", "-p", path}));
    zlib.Add(Bench::Spawn({limit, path}));
  }
  Bench::PrintTimes("zip extract 200 MB, 40 entries", "unzip -p", ours, unzip);
  Bench::PrintTimes("zip extract 200 MB, 40 entries", "zlib from a memory map", ours, zlib);
  if (!ours.ok) std::fprintf(stderr, "bench_zipfile: our extraction failed\n");
  if (!unzip.ok) std::fprintf(stderr, "bench_zipfile: unzip -p failed\n");
  if (!zlib.ok) std::fprintf(stderr, "bench_zipfile: zip_limit failed\n");
  return ours.ok && unzip.ok && zlib.ok;
}

// Microseconds per open by name, every entry once; negative when one fails.
double OpenEveryEntry(const Bench::ScratchDir& dir, int count) {
  const std::string path = dir / ("names" + std::to_string(count) + ".zip");
  std::vector<ZipEntrySpec> entries;
  for (int i = 0; i < count; ++i)
    entries.push_back({"dir" + std::to_string(i % 50) + "/entry" + std::to_string(i), "x", 0});
  std::ofstream(path, std::ios::binary) << BuildZip(entries);
  std::unique_ptr<zip_file_impl> zip = Open(path);
  if (!zip) return -1;
  std::vector<Common::UString> names;
  for (const ZipEntrySpec& e : entries) names.emplace_back(e.name.begin(), e.name.end());
  const auto start = std::chrono::steady_clock::now();
  for (const Common::UString& name : names) {
    std::unique_ptr<ri_file> entry(zip->OpenI(name.c_str(), false));
    if (!entry || entry->HoldsFailure()) return -1;
  }
  return Bench::Seconds(start) * 1e6 / count;
}

// tools/zip_writer on a 1 GiB input (zeros, so that deflating is quick;
// what counts is that memory stays bounded) beside zip, alternating.
bool CompareWriter(const Bench::ScratchDir& dir) {
  const std::string self = Bench::SelfPath();
  const std::string writer = self.substr(0, self.rfind('/')) + "/../tools/zip_writer";
  const std::string input = dir / "agent.bin", list = dir / "list";
  std::ofstream(input).close();
  if (truncate(input.c_str(), off_t(1) << 30) != 0) return false;  // a sparse file: no 1 GiB written first
  std::ofstream(list) << "agent.bin\t" << input << "\n";
  Bench::Side ours, zip;
  for (int i = 0; i < Bench::kMinimumRounds; ++i) {
    ours.Add(Bench::Spawn({writer, "--list", list, "--output", dir / "ours.zip"}));
    std::remove((dir / "zip.zip").c_str());  // zip would update the archive it finds instead of writing one
    zip.Add(Bench::Spawn({"zip", "-q", "-9", "-j", dir / "zip.zip", input}));
  }
  Bench::PrintTimes("zip_writer, one 1 GiB input", "zip -9", ours, zip);
  Bench::PrintMemory("zip_writer, one 1 GiB input", "zip -9", ours, zip);
  if (!ours.ok) std::fprintf(stderr, "bench_zipfile: zip_writer failed\n");
  if (!zip.ok) std::fprintf(stderr, "bench_zipfile: zip failed\n");
  std::remove(input.c_str());
  return ours.ok && zip.ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (int rc = Bench::MeasureMode(argc, argv); rc >= 0) return rc;
  if (argc == 3 && std::strcmp(argv[1], "--extract") == 0) return Extract(argv[2]);
  Bench::ScratchDir dir;
  if (!dir.ok()) return 1;
  bool ok = CompareExtraction(dir);
  ok = CompareWriter(dir) && ok;
  const double small = OpenEveryEntry(dir, 5000);
  const double large = OpenEveryEntry(dir, 40000);
  if (small < 0 || large < 0) {
    std::fprintf(stderr, "bench_zipfile: opening an entry by name failed\n");
    return 1;
  }
  std::printf("zip open by name, per open: 40,000 entries %.1f us, 5,000 entries %.1f us, ratio %.2f\n", large, small,
              large / small);
  return ok ? 0 : 1;
}

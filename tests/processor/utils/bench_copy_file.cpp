// Copies a 200 MB deflated zip entry into a file with CopyFile, beside
// `unzip -p` of the same entry into a file: both whole processes of their
// own (each one's peak resident size is its own), alternating, the file
// system settled before each timed step, and both files must hold the same
// bytes.
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "core/file/unix/posixsp.h"
#include "core/file/zipfile.h"
#include "processor/utils/file_copy.h"
#include "tests/core/common/bench_support.h"
#include "tests/core/file/zip_fixture.h"

namespace {

Common::UString Wide(const std::string& text) { return Common::UString(text.begin(), text.end()); }

// Our side's process: the entry of the archive into the target file.
int Copy(const std::string& zipPath, const std::string& entryName, const std::string& targetPath) {
  std::unique_ptr<posix_dir> cwd(OpenCurrentDir());
  std::unique_ptr<zip_file_impl> zip(OpenZipArchive(cwd->OpenI(Wide(zipPath).c_str(), true)));
  if (!zip) return 1;
  std::unique_ptr<ri_file> entry(zip->OpenI(Wide(entryName).c_str(), false));
  std::unique_ptr<ro_file> target(cwd->Create(Wide(targetPath).c_str(), false, nullptr));
  return entry && target && Processor::CopyFile(target.get(), entry.get(), nullptr, nullptr) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (int rc = Bench::MeasureMode(argc, argv); rc >= 0) return rc;
  if (argc == 5 && std::strcmp(argv[1], "--copy") == 0) return Copy(argv[2], argv[3], argv[4]);

  Bench::ScratchDir dir;
  if (!dir.ok()) return 1;
  const std::string zipPath = dir / "bench.zip", ours = dir / "copied.bin", theirs = dir / "unzipped.bin";
  const std::size_t total = 200000000;
  {
    std::string data = Compressible(total / 2) + Incompressible(total / 2);
    std::ofstream(zipPath, std::ios::binary) << BuildZip({{"entry.bin", data, 8}});
  }
  const std::string self = Bench::SelfPath();
  Bench::Side copy, peer;
  bool same = true;
  for (int round = 0; same && round < Bench::kMinimumRounds; ++round) {
    std::remove(ours.c_str());
    Bench::Settle(dir / "");
    copy.Add(Bench::Spawn({self, "--copy", zipPath, "entry.bin", ours}));
    std::remove(theirs.c_str());
    Bench::Settle(dir / "");
    peer.Add(Bench::Spawn({"unzip", "-p", zipPath, "entry.bin"}, theirs));
    same = copy.ok && peer.ok && Bench::SameBytes(ours, theirs);
  }
  if (!same) {
    std::fprintf(stderr, "bench_copy_file: a side failed or the two files differ\n");
    return 1;
  }
  const char* what = "CopyFile of a 200 MB deflated zip entry to a file (files equal)";
  Bench::PrintTimes(what, "unzip -p", copy, peer);
  Bench::PrintMemory(what, "unzip -p", copy, peer);
  return 0;
}

// Opens every entry of an archive by name, at 5,000 and at 40,000 entries:
// a lookup goes through the name index, so the cost per open should stay
// the same however many entries the archive holds.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/file/unix/posixsp.h"
#include "core/file/zipfile.h"
#include "tests/core/common/bench_support.h"
#include "tests/core/common/temp_base.h"
#include "tests/core/file/zip_fixture.h"

namespace {

std::string EntryName(int i) { return "dir" + std::to_string(i % 97) + "/Entry" + std::to_string(i) + ".xml"; }

// Asked as a caller would write it: another case, and '\' for '/'.
Common::UString Request(int i) {
  std::string name = EntryName(i);
  for (char& c : name) c = c == '/' ? '\\' : char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return Common::UString(name.begin(), name.end());
}

struct Archive {
  int entries;
  std::string path;
  std::unique_ptr<zip_file_impl> zip;
  std::vector<Common::UString> requests;  // every entry once, shuffled
};

// Microseconds per open over one pass through every entry; negative when an
// open failed.
double MicrosecondsPerOpen(Archive& a) {
  const auto start = std::chrono::steady_clock::now();
  for (const Common::UString& name : a.requests) {
    std::unique_ptr<ri_file> entry(a.zip->OpenI(name.c_str(), false));
    if (!entry || entry->HoldsFailure()) return -1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return seconds * 1e6 / double(a.requests.size());
}

}  // namespace

int main() {
  std::string pattern = TempBase() + "/bench_zip_lookup.XXXXXX";
  const std::string dir = mkdtemp(pattern.data());
  std::unique_ptr<posix_dir> cwd(OpenCurrentDir());
  std::vector<Archive> archives;
  for (int n : {5000, 40000}) {
    Archive a{n, dir + "/" + std::to_string(n) + ".zip", nullptr, {}};
    std::vector<ZipEntrySpec> entries;
    for (int i = 0; i < n; ++i) entries.push_back({EntryName(i), "<x/>", 0});
    std::ofstream(a.path, std::ios::binary) << BuildZip(entries);
    const Common::UString wide(a.path.begin(), a.path.end());
    a.zip.reset(OpenZipArchive(cwd->OpenI(wide.c_str(), true)));
    if (!a.zip) {
      std::fprintf(stderr, "bench_zip_lookup: cannot open %s\n", a.path.c_str());
      return 1;
    }
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(uint32_t(n)));
    for (int i : order) a.requests.push_back(Request(i));
    archives.push_back(std::move(a));
  }

  // Alternating passes; the median of each.
  constexpr int kPasses = 7;
  std::vector<double> times[2];
  for (int pass = 0; pass < kPasses; ++pass) {
    for (int k = 0; k < 2; ++k) {
      const double t = MicrosecondsPerOpen(archives[k]);
      if (t < 0) {
        std::fprintf(stderr, "bench_zip_lookup: an entry of %s did not open\n", archives[k].path.c_str());
        return 1;
      }
      times[k].push_back(t);
    }
  }
  Bench::PrintTimes("zip open by name, microseconds per open: 40000 entries", "5000 entries", times[1], times[0], "us");
  archives.clear();
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}

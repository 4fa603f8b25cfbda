// VerifyPackagesBundle over a shell bundle with a 1 GiB data part, beside
// md5sum of a file holding only the same 1 GiB: the same bytes digested, the
// peer in its plainest form. Both sides are whole processes of their own
// (each one's peak resident size is its own), alternating; the check passes
// only when its digest is md5sum's, and md5sum must give the same digest
// every round.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/file/unix/posixsp.h"
#include "products/pondrel/install/msi/linux_install/bundle.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "tests/core/common/bench_support.h"

namespace {

// Our side's process: the check of the bundle at `path`.
int Verify(const char* path) {
  std::unique_ptr<posix_dir> cwd(OpenCurrentDir());
  const std::string text = path;
  Common::UString name(text.begin(), text.end());
  std::unique_ptr<ri_file> bundle(cwd->OpenI(name.c_str(), true));
  if (bundle == nullptr) return 1;
  try {
    VerifyPackagesBundle(bundle.get(), path);
  } catch (const FatalError& error) {
    std::fprintf(stderr, "bench_bundle_check: %s\n", error.descr);
    return 1;
  }
  return 0;
}

std::string DigestIn(const std::string& path) {
  char digest[33] = {};
  if (FILE* file = std::fopen(path.c_str(), "r")) {
    if (std::fread(digest, 1, 32, file) != 32) digest[0] = '\0';
    std::fclose(file);
  }
  return digest;
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

int main(int argc, char** argv) {
  if (int rc = Bench::MeasureMode(argc, argv); rc >= 0) return rc;
  if (argc == 3 && std::strcmp(argv[1], "--verify") == 0) return Verify(argv[2]);

  char pattern[] = "/var/tmp/bench_bundle_check.XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  const std::string path = dir + "/bundle.sh", data = dir + "/data", sum = dir + "/md5sum.out";
  const std::uint64_t installerSize = 1 << 20;
  const std::uint64_t dataSize = std::uint64_t(1) << 30;
  {
    FILE* file = std::fopen(data.c_str(), "w");
    if (file == nullptr) return 1;
    std::vector<char> block(1 << 20);
    std::mt19937_64 random(7);
    for (char& c : block) c = static_cast<char>(random());
    for (std::uint64_t done = 0; done < dataSize; done += block.size()) {
      block[done / block.size() % block.size()] ^= 1;
      std::fwrite(block.data(), 1, block.size(), file);
    }
    if (std::fclose(file) != 0) return 1;
  }
  if (!Bench::Spawn({"md5sum", data}, sum).ok) return 1;
  const std::string digest = DigestIn(sum);
  {
    std::string head = "#!/bin/bash\nlet INSTALLER_SIZE=" + std::to_string(installerSize) +
                       "\nlet INSTALLER_DATA_SIZE=" + std::to_string(dataSize) + "\nINSTALLER_DATA_MD5=\"" + digest +
                       "\"\n";
    head.resize(4095, ' ');
    head += '\n';
    head += std::string(installerSize, 'i');
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr || std::fwrite(head.data(), 1, head.size(), file) != head.size() || std::fclose(file) != 0)
      return 1;
  }
  bool same = digest.size() == 32 && Shell("cat '" + data + "' >> '" + path + "'");

  const std::string self = Bench::SelfPath();
  Bench::Side ours, peer;
  for (int round = 0; same && round < Bench::kMinimumRounds; ++round) {
    ours.Add(Bench::Spawn({self, "--verify", path}));
    peer.Add(Bench::Spawn({"md5sum", data}, sum));
    same = ours.ok && peer.ok && DigestIn(sum) == digest;
  }
  Shell("rm -rf '" + dir + "'");
  if (!same) {
    std::fprintf(stderr, "bench_bundle_check: the check failed or the digests differ\n");
    return 1;
  }
  const char* what = "VerifyPackagesBundle of a 1 GiB data part (digests agree)";
  Bench::PrintTimes(what, "md5sum of the same 1 GiB", ours, peer);
  Bench::PrintMemory(what, "md5sum", ours, peer);
  return 0;
}

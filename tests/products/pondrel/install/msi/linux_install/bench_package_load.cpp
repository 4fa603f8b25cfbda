// LoadBundlePackages of generated bundles (RPMs with incompressible
// payloads, deflated into a plain zip) beside unzip -d of the same bundle:
// both whole processes of their own, alternating, each into an empty folder;
// times and the peak resident size of each side, and the files both wrote
// must hold the same bytes. A 256 MiB and a 1 GiB bundle of eight entries
// each: our peak stays flat as the entries grow, since every entry is
// inflated as a stream into its file.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/file/unix/native_name.h"
#include "core/file/unix/posixsp.h"
#include "core/file/zipfile.h"
#include "core/linex/create_process.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/package_list.h"
#include "tests/core/common/bench_support.h"

namespace {

// Used on both sides of the process boundary: the parent packs this many entries, and the child
// started with --load expects as many packages.
constexpr int kEntries = 8;

bool Shell(const std::string& command) {
  if (system(command.c_str()) == 0) return true;
  fprintf(stderr, "bench_package_load: failed: %s\n", command.c_str());
  return false;
}

// An RPM holding one file of `size` random bytes, its payload uncompressed.
std::string BuildRpm(const std::string& dir, const std::string& name, std::uint64_t size) {
  const std::string work = dir + "/work-" + name;
  const std::string spec = work + "/p.spec";
  // rpmbuild gets a build tree, a database and a temporary folder of its own, so the benchmark
  // does not touch the system's RPM database.
  if (!Shell("mkdir -p " + ShellQuote(work) + "/top " + ShellQuote(work) + "/db " + ShellQuote(work) + "/tmp"))
    return {};
  FILE* file = fopen(spec.c_str(), "w");
  if (file == nullptr) return {};
  // A doubled percent sign is a literal one to fprintf, so %%{buildroot} reaches the spec as
  // %{buildroot}. The two macros set to nil switch off the debug package and the steps that
  // rpmbuild runs over installed files.
  fprintf(file,
          "Name: %s\nVersion: 1\nRelease: 1\nSummary: bench\nLicense: none\nBuildArch: noarch\nAutoReqProv: no\n"
          "%%global debug_package %%{nil}\n%%global __os_install_post %%{nil}\n%%global _build_id_links none\n"
          "%%description\nbench\n%%install\nmkdir -p %%{buildroot}/opt/%s\n"
          "head -c %llu /dev/urandom > %%{buildroot}/opt/%s/payload\n%%files\n/opt/%s/payload\n",
          name.c_str(), name.c_str(), static_cast<unsigned long long>(size), name.c_str(), name.c_str());
  fclose(file);
  const std::string out = work + "/out";
  // HOME points at the work folder, so the user's own RPM macros are not read. The fixed name
  // format puts the result at out/p.rpm whatever the package is called, and that is the path
  // returned below.
  if (!Shell("HOME=" + ShellQuote(work) + " rpmbuild -bb --quiet --dbpath " + ShellQuote(work + "/db") + " --define " +
             ShellQuote("_topdir " + work + "/top") + " --define " + ShellQuote("_tmppath " + work + "/tmp") +
             " --define " + ShellQuote("_rpmdir " + out) +
             " --define '_build_name_fmt p.rpm' --define '_binary_payload w.ufdio' " + ShellQuote(spec) +
             " > /dev/null 2>&1"))
    return {};
  return out + "/p.rpm";
}

// Zip fields are little-endian, so the low byte goes first.
void Put16(std::string& out, unsigned value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
// The low half goes first: 0x04034b50 is written as the bytes 50 4B 03 04.
void Put32(std::string& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// A zip of `count` deflated copies of `source` ("p0.rpm", "p1.rpm"...), in
// the reader's form: no data descriptors, no extra fields, no comment.
bool WriteZip(const std::string& zipPath, const std::string& source, int count) {
  FILE* out = fopen(zipPath.c_str(), "wb");
  if (out == nullptr) return false;
  // The central directory has to follow the last entry, so its records gather here while the
  // entries are streamed to the file.
  std::string central;
  std::vector<unsigned char> in(1 << 20), deflated(1 << 21);
  for (int i = 0; i < count; ++i) {
    const std::string name = "p" + std::to_string(i) + ".rpm";
    // Kept for two uses: patching this header once the sizes are known, and pointing the central
    // record at it.
    const long offset = ftell(out);
    std::string header;
    Put32(header, 0x04034b50);
    Put16(header, 20);
    // No flags are set, so a reader expects the CRC and the sizes in this header and not after the
    // data. That is why they are patched in once the entry is packed.
    Put16(header, 0);
    Put16(header, 8);
    Put32(header, 0);  // time and date
    Put32(header, 0);  // CRC, sizes: filled in below
    Put32(header, 0);
    Put32(header, 0);
    Put16(header, static_cast<unsigned>(name.size()));
    Put16(header, 0);
    header += name;
    fwrite(header.data(), 1, header.size(), out);

    FILE* file = fopen(source.c_str(), "rb");
    if (file == nullptr) return false;
    z_stream z{};
    // Negative window bits give a raw deflate stream without the zlib header and trailer, which is
    // what a zip entry holds. Level 1 is the fastest, and random bytes would hardly shrink at a
    // higher one.
    deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::uint32_t crc = crc32(0, nullptr, 0);
    std::uint64_t raw = 0, packed = 0;
    int flush = Z_NO_FLUSH;
    do {
      size_t got = fread(in.data(), 1, in.size(), file);
      // A short read marks the end of the source. If its size is an exact multiple of the buffer,
      // the next read yields 0 bytes and that empty round finishes the stream.
      if (got < in.size()) flush = Z_FINISH;
      crc = crc32(crc, in.data(), static_cast<uInt>(got));
      raw += got;
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(got);
      // A completely filled output buffer may mean that deflate holds more, so it is called again
      // until it leaves room. Only then has it used up the input, and the buffer can be read into
      // anew.
      do {
        z.next_out = deflated.data();
        z.avail_out = static_cast<uInt>(deflated.size());
        deflate(&z, flush);
        size_t produced = deflated.size() - z.avail_out;
        fwrite(deflated.data(), 1, produced, out);
        packed += produced;
      } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    fclose(file);

    std::string sizes;
    Put32(sizes, crc);
    Put32(sizes, static_cast<std::uint32_t>(packed));
    Put32(sizes, static_cast<std::uint32_t>(raw));
    const long end = ftell(out);
    // The CRC follows the signature (4 bytes), version, flags and method (2 each) and time and
    // date (4), which makes 14. The second seek returns to the end, where the next entry begins.
    fseek(out, offset + 14, SEEK_SET);
    fwrite(sizes.data(), 1, sizes.size(), out);
    fseek(out, end, SEEK_SET);

    Put32(central, 0x02014b50);
    Put16(central, 20);
    Put16(central, 20);
    Put16(central, 0);
    Put16(central, 8);
    Put32(central, 0);
    // The same 12 bytes as in the local header, so the two records of an entry cannot disagree.
    central += sizes;
    Put16(central, static_cast<unsigned>(name.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, 0100644u << 16);
    Put32(central, static_cast<std::uint32_t>(offset));
    central += name;
  }
  const long centralOffset = ftell(out);
  fwrite(central.data(), 1, central.size(), out);
  std::string end;
  Put32(end, 0x06054b50);
  // Both disk numbers are 0, as the archive is a single file; for the same reason the entry count
  // appears twice, once for this disk and once in total.
  Put16(end, 0);
  Put16(end, 0);
  Put16(end, static_cast<unsigned>(count));
  Put16(end, static_cast<unsigned>(count));
  Put32(end, static_cast<std::uint32_t>(central.size()));
  Put32(end, static_cast<std::uint32_t>(centralOffset));
  Put16(end, 0);
  fwrite(end.data(), 1, end.size(), out);
  // Closing writes out what is still buffered, so the result covers the last bytes of the archive
  // as well.
  return fclose(out) == 0;
}

int LoadWithPackageManager(const std::string& zipPath, const std::string& tmpDir) {
  // The options keep bare pointers into the two strings, so these must stay alive and unchanged
  // while the loader runs. The caller's strings live until this function returns.
  TheInstallerOptions.packages_bundle = const_cast<char*>(zipPath.c_str());
  TheInstallerOptions.tmp_dir = const_cast<char*>(tmpDir.c_str());
  std::unique_ptr<posix_dir> current(OpenCurrentDir());
  // Declared outside the try block, so the archive is still open when the manager is destroyed.
  std::unique_ptr<zip_file_impl> archive(
      OpenZipArchive(current->OpenI(ConvertFromNative(zipPath.c_str()).c_str(), true)));
  try {
    PackageManager master;
    if (!master.LoadBundlePackages(archive.get()) || master.packages.size() != kEntries) return 1;
    // The extracted files go with the manager: links to them stay behind for
    // the comparison with unzip's (a few links, no copying).
    const std::string kept = tmpDir + "/kept";
    if (mkdir(kept.c_str(), 0700) != 0) return 1;
    for (const auto& file : std::filesystem::directory_iterator(master.GetTempDir())) {
      if (file.path().extension() != ".rpm") continue;  // the run's own marker
      // Hard links work only within one file system, so the manager's folder must share one with
      // tmpDir; otherwise link fails and the load counts as failed.
      if (link(file.path().c_str(), (kept + "/" + file.path().filename().string()).c_str()) != 0) return 1;
    }
  } catch (const FatalError& error) {
    fprintf(stderr, "bench_package_load: %s\n", error.descr);
    return 1;
  }
  return 0;
}

// The digests of every file below `dir`, sorted: what an extraction wrote,
// whatever the names it gave.
std::string ContentsOf(const std::string& dir) {
  std::string out;
  // Every entry is a copy of one RPM, so a full extraction gives the same digest on eight lines. A
  // missing file shows as a missing line, and a file left over shows as an extra one.
  if (FILE* pipe = popen(("find " + ShellQuote(dir) + " -type f -exec md5sum {} + | cut -c1-32 | sort").c_str(), "r")) {
    char line[256];
    while (fgets(line, sizeof line, pipe) != nullptr) out += line;
    pclose(pipe);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // A result of 0 or more is this process's exit code; only a negative one lets main go on.
  if (int rc = Bench::MeasureMode(argc, argv); rc >= 0) return rc;
  // The measured side of ours: a fresh process that loads one bundle.
  if (argc == 4 && strcmp(argv[1], "--load") == 0) return LoadWithPackageManager(argv[2], argv[3]);
  const std::string self = Bench::SelfPath();
  const std::string dir = BENCH_SCRATCH_DIR;
  // Clears whatever an earlier run may have left, so the sizes and files below come from this run
  // alone.
  if (!Shell("rm -rf " + ShellQuote(dir) + " && mkdir -p " + ShellQuote(dir))) return 1;
  bool passed = true;
  for (std::uint64_t entryMiB : {32u, 128u}) {
    // 32 MiB is 33554432 bytes, and eight entries make 256 MiB; 128 MiB entries make 1 GiB. Both
    // stay well inside the zip's 32-bit size and offset fields.
    const std::uint64_t entrySize = entryMiB << 20;
    const std::string rpm = BuildRpm(dir, "bench" + std::to_string(entryMiB), entrySize);
    const std::string zip = dir + "/bundle" + std::to_string(entryMiB) + ".zip";
    if (rpm.empty() || !WriteZip(zip, rpm, kEntries)) return 1;
    // The RPM lies in this folder, so it can go only after WriteZip has packed it.
    Shell("rm -rf " + ShellQuote(dir + "/work-bench" + std::to_string(entryMiB)));

    const std::string oursDir = dir + "/ours", peerDir = dir + "/peer";
    Bench::Side ours, peer;
    bool same = true;
    for (int round = 0; same && round < Bench::kMinimumRounds; ++round) {
      same = Shell("rm -rf " + ShellQuote(oursDir) + " " + ShellQuote(peerDir) + " && mkdir " + ShellQuote(oursDir) +
                   " " + ShellQuote(peerDir));
      // Settling before each side keeps one side's unwritten data from slowing the other's timed
      // run.
      Bench::Settle(dir);
      ours.Add(Bench::Spawn({self, "--load", zip, oursDir}));
      Bench::Settle(dir);
      peer.Add(Bench::Spawn({"unzip", "-qq", "-o", zip, "-d", peerDir}));
      // The digests are taken after both timed runs, so reading the files back is not part of
      // either time.
      const std::string written = ContentsOf(peerDir), loaded = ContentsOf(oursDir);
      if (!ours.ok || !peer.ok) fprintf(stderr, "bench_package_load: %s failed\n", ours.ok ? "unzip" : "the load");
      if (written.empty() || loaded != written)
        fprintf(stderr, "bench_package_load: unzip wrote\n%sthe load wrote\n%s", written.c_str(), loaded.c_str());
      // Two empty results would compare equal, so an extraction that wrote nothing is ruled out
      // separately. A false value also ends the rounds for this size.
      same = same && ours.ok && peer.ok && !written.empty() && loaded == written;
    }
    Shell("rm -rf " + ShellQuote(oursDir) + " " + ShellQuote(peerDir) + " " + ShellQuote(zip));
    char what[160];
    snprintf(what, sizeof what, "LoadBundlePackages of %d x %llu MiB RPMs%s", kEntries,
             static_cast<unsigned long long>(entryMiB), same ? " (files equal)" : " (A SIDE FAILED OR FILES DIFFER)");
    Bench::PrintTimes(what, "unzip -d", ours, peer);
    Bench::PrintMemory(what, "unzip -d", ours, peer);
    // A failure at one size is remembered, but the next size is still measured; the exit code
    // reports it at the end.
    passed = passed && same;
  }
  Shell("rm -rf " + ShellQuote(dir));
  return passed ? 0 : 1;
}

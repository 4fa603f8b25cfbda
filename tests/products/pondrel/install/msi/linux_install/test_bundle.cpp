// The check of shell-script bundles and the data files taken from them.
// Test programs carry no resource archive, so every data file comes from
// the bundle here; the program's own archive is covered by the probes of
// tests/e2e.
#include "products/pondrel/install/msi/linux_install/bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "core/file/unix/posixsp.h"
#include "core/file/zipfile.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "tests/core/common/temp_dir.h"
#include "tests/products/pondrel/install/msi/linux_install/bundle_fixture.h"

namespace {

using BundleFixture::Head;
using BundleFixture::Make;

std::string ReadAll(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so a comparison with expected contents
  // fails without a separate error.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The path is widened byte by byte, which keeps its meaning for ASCII names alone. The directory
// object is destroyed on return, while the file it opened stays usable; the caller owns that file
// and has to test it for null.
std::unique_ptr<ri_file> Open(const std::string& path) {
  std::unique_ptr<posix_dir> current(OpenCurrentDir());
  Common::UString name(path.begin(), path.end());
  return std::unique_ptr<ri_file>(current->OpenI(name.c_str(), true));
}

// The FatalError text of the check, or "" when it passes.
std::string Verify(const std::string& path) {
  std::unique_ptr<ri_file> file = Open(path);
  // An unopened file gets a text of its own, since "" would count as a passed check.
  if (file == nullptr) return "(not opened)";
  try {
    VerifyPackagesBundle(file.get(), path.c_str());
  } catch (const FatalError& error) {
    return error.descr;
  }
  return "";
}

class BundleCheck : public ::testing::Test {
 protected:
  TempDir dir{"bundle"};
};

TEST_F(BundleCheck, HeadsAndDigests) {
  const std::string installer(1000, 'i');
  // These 300010 bytes do not end on a block boundary: two blocks of 131072 leave 37866 bytes
  // over. The `block` string below covers the exact multiple, where the last read has no
  // remainder.
  const std::string data = "data part\n" + std::string(300000, 'd');
  const std::string good = Make(installer, data);
  std::string changed = good;
  // Byte 5 of the data part: the head takes 4096 bytes and the installer 1000, so the data starts
  // at 5096. The expected message hashes the changed copy from that same offset.
  changed[4096 + 1000 + 5] ^= 1;
  std::string upper = BundleFixture::Md5sum(data);
  // The digest is compared as text, so the right value in capitals is refused.
  for (char& c : upper) c = static_cast<char>(toupper(c));
  const std::string computed = BundleFixture::Md5sum(data);
  const std::string block(2 * 131072, 'm');

  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // %s stands for the path
  };
  // An empty error means that the check passes. The Head fields are installer size, data size and
  // digest, and an empty one leaves the value Make works out. The two huge sizes are each 2^63-1:
  // their sum wraps to -2 in signed 64-bit arithmetic, so a plain comparison of the sum with the
  // file size would let them through.
  const Case cases[] = {
      {"good", good, ""},
      // What follows the data part would be read unhashed.
      {"trailing bytes after the data part", good + "tail",
       "The packages bundle %s holds data that its digest does not cover."},
      {"data size a multiple of the block", Make(installer, block), ""},
      {"changed data byte", changed,
       "File %s has invalid content. MD5 is " + BundleFixture::Md5sum(changed.substr(5096)) + " but must be " +
           computed + "."},
      {"upper-case digest", Make(installer, data, Head{"", "", upper}),
       "File %s has invalid content. MD5 is " + computed + " but must be " + upper + "."},
      {"4095 bytes", good.substr(0, 4095), "Read %s error."},
      {"a short file of another form",
       "\x7f"
       "ELF",
       ""},
      {"zero installer size", Make(installer, data, Head{"0", "", ""}), "File %s has invalid content."},
      {"negative data size", Make(installer, data, Head{"", "-5", ""}), "File %s has invalid content."},
      {"zero data size", Make(installer, data, Head{"", "0", ""}), "File %s has invalid content."},
      {"out of range", Make(installer, data, Head{"99999999999999999999", "", ""}), "File %s has invalid content."},
      {"sum past the end", Make(installer, data, Head{"", std::to_string(data.size() + 1), ""}),
       "File %s has invalid content."},
      {"huge sizes whose sum wraps", Make(installer, data, Head{"9223372036854775807", "9223372036854775807", ""}),
       "File %s has invalid content."},
      {"no digest key", Make(installer, data, Head{"", "", "", false}), "File %s has invalid content."},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.Write("bundle" + std::to_string(n++), c.bytes);
    std::string expected = c.error;
    // The path is known once the file is written, so it is put in here. One replacement is enough,
    // as no expected text names the path twice.
    if (size_t at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, path);
    EXPECT_EQ(Verify(path), expected);
  }
}

TEST_F(BundleCheck, DigestCutByTheEndOfTheHeadIsRefused) {
  std::string data = "abc";
  std::string text = "#!/bin/bash\nlet INSTALLER_SIZE=1\nlet INSTALLER_DATA_SIZE=3\n";
  // The key with its equals sign and quote takes 20 characters and the shortened digest 10, so
  // padding to 4065 makes the text end at 4095. The line end added below completes the 4096-byte
  // head, which leaves 10 of the 32 digits and no closing quote in it.
  text.resize(4095 - 20 - 10, ' ');
  text += "INSTALLER_DATA_MD5=\"" + BundleFixture::Md5sum(data).substr(0, 10);
  ASSERT_EQ(text.size(), 4095u);
  // One installer byte and three data bytes agree with the sizes in the head, so the cut digest is
  // what gets the file refused.
  std::string path = dir.Write("cut", text + "\n" + "i" + data);
  EXPECT_EQ(Verify(path), "File " + path + " has invalid content.");
}

TEST_F(BundleCheck, PassedBundleIsAtItsStartAndOtherFilesAfterTheHead) {
  std::string path = dir.Write("good", Make("inst", "data"));
  std::unique_ptr<ri_file> file = Open(path);
  VerifyPackagesBundle(file.get(), path.c_str());
  // SeekCurrent(0) moves nothing and returns the position. A bundle is rewound after hashing,
  // whereas a file of another form is left behind the 4096 bytes read to recognise it; code that
  // reads on after the check has to allow for both.
  EXPECT_EQ(dynamic_cast<raccess_file*>(file.get())->SeekCurrent(0), 0u);

  // An ELF package container has no head to check, every time.
  std::string elf = ReadAll("/proc/self/exe");
  std::string program = dir.Write("pellhaus", elf);
  // A new handle is opened in each round, so the second result shows that an earlier check of the
  // same path does not change where the file is left.
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<ri_file> container = Open(program);
    VerifyPackagesBundle(container.get(), program.c_str());
    EXPECT_EQ(dynamic_cast<raccess_file*>(container.get())->SeekCurrent(0), 4096u);
  }
}

class DataFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    out = dir.Path("out");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    // Both files have to exist before Zip packs them by name.
    dir.Write("hello.txt", "hello from the bundle\n");
    dir.Write("other.bin", "other");
    // Padding before the zip is data the digest covers and no entry holds.
    data = std::string(64, 'p') + BundleFixture::Zip(dir.path(), "hello.txt other.bin");
    bundle = dir.Write("bundle.sh", Make("installer", data));
    // The option holds a bare pointer into the `bundle` string, so that string must not be changed
    // or destroyed while the option is set. TearDown clears the pointer before the members go
    // away.
    TheInstallerOptions.packages_bundle = bundle.data();
  }
  void TearDown() override { TheInstallerOptions.packages_bundle = nullptr; }

  // Gives the path of the new file, or the error's kind and text in one string, so that a single
  // comparison also tells a missing entry from a failed extraction.
  std::string Extract(const char* entry, const char* target) {
    try {
      return ExtractDataFile(out.c_str(), entry, target);
    } catch (const NoResourceError& error) {
      return std::string("NoResourceError: ") + error.descr;
    } catch (const FatalError& error) {
      return std::string("FatalError: ") + error.descr;
    }
  }

  TempDir dir{"datafiles"};
  std::string out, data, bundle;
};

TEST_F(DataFiles, FromTheBundleAsNewPrivateFiles) {
  // Without a target the new file takes the name of the entry.
  EXPECT_EQ(Extract("hello.txt", nullptr), out + "/hello.txt");
  EXPECT_EQ(ReadAll(out + "/hello.txt"), "hello from the bundle\n");
  struct stat info;
  ASSERT_EQ(stat((out + "/hello.txt").c_str(), &info), 0);
  // The mask keeps the set-id and sticky bits as well as the permissions, so a stray one of those
  // would also fail the comparison.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(Extract("hello.txt", "copy"), out + "/copy");
  EXPECT_EQ(ReadAll(out + "/copy"), "hello from the bundle\n");
  // The name is taken: never overwritten.
  EXPECT_EQ(Extract("other.bin", "copy"), "FatalError: Create temp file " + out + "/copy error.");
  EXPECT_EQ(ReadAll(out + "/copy"), "hello from the bundle\n");
  EXPECT_EQ(Extract("missing.rpm", nullptr), "NoResourceError: Data file missing.rpm is not found.");
}

TEST_F(DataFiles, SecondExtractionFromOnePathIsNotHashedAgain) {
  EXPECT_EQ(Extract("hello.txt", "first"), out + "/first");
  // A padding byte of the data part changes: the digest no longer matches,
  // but the path was checked already.
  std::fstream file(bundle, std::ios::in | std::ios::out | std::ios::binary);
  // Byte 3 of the padding: 4096 bytes of head, 9 of "installer", then 3 of the 64 'p' bytes. The
  // zip behind it stays intact, so extraction can still succeed.
  file.seekp(4096 + 9 + 3);
  file.put('Q');
  // Closing flushes the changed byte to disk before the bundle is read again.
  file.close();
  EXPECT_EQ(Extract("hello.txt", "second"), out + "/second");
  // The same bytes under a new path fail the check. This proves that the change did break the
  // digest and that the extraction above relied on the earlier result.
  EXPECT_NE(Verify(dir.Write("fresh", ReadAll(bundle))), "");
}

TEST_F(DataFiles, RefusedNamesAndPlantedLinks) {
  struct Case {
    const char* entry;
    const char* target;
  };
  // Empty names, the dot names, slashes and control characters are refused, whether they come from
  // the entry or from the target. A target that is given decides the file name, so a good entry
  // does not rescue a bad target.
  const Case cases[] = {{"", nullptr},       {".", nullptr},           {"..", nullptr},
                        {"a/b", nullptr},    {"hello\n.txt", nullptr}, {"hello.txt", ""},
                        {"hello.txt", ".."}, {"hello.txt", "../x"},    {"hello.txt", "x\ty"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " -> " + (c.target != nullptr ? c.target : "(same)"));
    std::string name = c.target != nullptr ? c.target : c.entry;
    EXPECT_EQ(Extract(c.entry, c.target), "FatalError: Create temp file " + out + "/" + name + " error.");
  }
  std::string victim = dir.Write("victim", "keep me");
  // The link points to an existing file outside the output directory. Extraction must neither
  // write through it nor replace it, hence the checks of the file's contents and of the link
  // itself.
  ASSERT_EQ(symlink(victim.c_str(), (out + "/planted").c_str()), 0);
  EXPECT_EQ(Extract("hello.txt", "planted"), "FatalError: Create temp file " + out + "/planted error.");
  EXPECT_EQ(ReadAll(victim), "keep me");
  // readlink adds no terminator; the zeroed buffer and the size less one leave room for it.
  char target[256] = {};
  ASSERT_GT(readlink((out + "/planted").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), victim);
}

TEST_F(DataFiles, WithoutABundleOrADirectory) {
  TheInstallerOptions.packages_bundle = nullptr;
  EXPECT_EQ(Extract("hello.txt", nullptr), "NoResourceError: Data file hello.txt is not found.");
  // No bundle is set at this point, so the directory error shows that the directory is opened
  // before the entry is looked for.
  std::string missing = dir.Path("no/such/dir");
  try {
    ExtractDataFile(missing.c_str(), "hello.txt", nullptr);
    ADD_FAILURE() << "no error";
  } catch (const FatalError& error) {
    EXPECT_EQ(std::string(error.descr), "Open temp dir " + missing + " error.");
  }
  // A bundle that is no archive is refused, naming it.
  std::string plain = dir.Write("plain", std::string(5000, 'x'));
  TheInstallerOptions.packages_bundle = plain.data();
  EXPECT_EQ(Extract("hello.txt", nullptr),
            "FatalError: The packages bundle " + plain + " is not a package container: no archive was found in it.");
}

// The digest covers the data part only: an archive whose entries lie in the
// installer part, with only its directory in the data part, is refused.
TEST_F(DataFiles, ArchiveReachingIntoTheInstallerPartIsRefused) {
  const std::string zip = BundleFixture::Zip(dir.path(), "hello.txt other.bin");
  // This signature starts the first record of the zip's central directory. Cutting there puts the
  // entries in the installer part and the directory in the data part, while the bytes of the
  // archive stay contiguous in the bundle.
  const size_t directory = zip.find("PK\x01\x02");
  ASSERT_NE(directory, std::string::npos);
  const std::string split = dir.Write("split.sh", Make(zip.substr(0, directory), zip.substr(directory)));
  try {
    OpenPackagesBundle(split.c_str());
    ADD_FAILURE() << "no error";
  } catch (const FatalError& error) {
    EXPECT_EQ(std::string(error.descr), "The packages bundle " + split + " holds data that its digest does not cover.");
  }
}

TEST_F(DataFiles, WholeDataFileInMemory) {
  EXPECT_EQ(ReadDataFile("hello.txt", 1024), "hello from the bundle\n");
  // The second argument is an upper limit: the entry has 22 bytes, so a limit of 4 throws instead
  // of returning a shortened text.
  EXPECT_THROW(ReadDataFile("hello.txt", 4), FatalError);
  EXPECT_THROW(ReadDataFile("missing", 1024), NoResourceError);
}

TEST(ResourceFiles, MissingEntryEndsTheRunWith255) {
  // The call ends the process, so it runs in a child. The anchors make the pattern cover the whole
  // error output, in which the name appears twice.
  EXPECT_EXIT(ExtractResourceFile("nothing.txt", nullptr, false), ::testing::ExitedWithCode(255),
              "^Failed to open file 'ZipData': nothing.txt\nnothing.txt\n$");
}

TEST(ResourceFiles, InstalledCopyWithoutTheResourceString) {
  char* path = GetInstallSO("libpopt.so", true, nullptr);
  EXPECT_STREQ(path, "/usr/lib/Zorvani/MorvantideAgent/uninstall/libpopt.so");
  // The path is heap memory that belongs to the caller.
  free(path);
}

}  // namespace

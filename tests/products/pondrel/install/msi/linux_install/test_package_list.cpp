// Package lists: the `package`/`if`/`else` grammar against the probe, and
// the master list loading the ".rpm" entries of a plain zip and of the
// package container into its private directory, with the real rpm.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/file/memfile.h"
#include "core/file/unix/native_name.h"
#include "core/file/unix/posixsp.h"
#include "core/file/zipfile.h"
#include "core/linex/create_process.h"
#include "core/xml/xml_tag.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/package_list.h"
#include "products/pondrel/install/msi/linux_install/package_list_test_seam.h"
#include "products/pondrel/install/msi/linux_install/run_temp_dirs.h"
#include "tests/core/common/temp_base.h"
#include "tests/products/pondrel/install/msi/linux_install/fake_system_probe.h"
#include "tests/products/pondrel/install/msi/linux_install/log_capture.h"
#include "tests/products/pondrel/install/msi/linux_install/recording_command_runner.h"
#include "tests/products/pondrel/install/msi/linux_install/scratch_zip.h"

namespace {

// Text that does not parse is recorded as a failure but does not stop the caller, which gets the
// document back as it is.
xml_document Parse(const std::string& text) {
  std::unique_ptr<Common::MemoryFile> file(CreateMemoryFile());
  file->Write(text.data(), text.size());
  // Writing leaves the position at the end of the file, so without going back the parser would
  // find nothing to read.
  file->Seek(0);
  xml_document root;
  unsigned line = 0, column = 0;
  EXPECT_TRUE(ParseXmlDocument(root, *file, line, column)) << text;
  return root;
}

// A master list of described packages a, b, c and d.
void Describe(PackageManager& master) {
  // The <other/> element is skipped and takes no index, so c is packages[2] and d is packages[3];
  // a later test relies on that. The record is gone when this function returns, so the packages
  // have to stand on their own.
  xml_document record =
      Parse("<r><package name='a'/><package name='b'/><other/><package name='c'/><package name='d'/></r>");
  master.AddDescribedPackages(*record);
}

// A blank follows each name, so an empty list gives "" and a package listed twice shows up twice.
std::string Names(const PackageList& list) {
  std::string names;
  for (PackageImpl* package : list.packages) {
    Common::UString name;
    package->GetName(name);
    names += NarrowUnits(name) + " ";
  }
  return names;
}

struct ListCase {
  const char* xml;
  const char* release;
  const char* names;  // the list's names, or the error text that must appear
  bool fails = false;
};

// Builds one list for each case from a new master and compares either its names or the text of the
// error. The probe must be in place before the list is made, because conditions are evaluated
// while the constructor reads the element.
void RunCases(const std::vector<ListCase>& cases) {
  for (const ListCase& c : cases) {
    FakeSystemProbe probe;
    probe.release = c.release;
    PackageManager master;
    Describe(master);
    xml_document element = Parse(c.xml);
    try {
      PackageList list(*element, master, false);
      // Reached only when the constructor did not throw, so a case that should have failed is
      // reported here.
      EXPECT_FALSE(c.fails) << c.xml;
      EXPECT_EQ(Names(list), c.names) << c.xml << " on " << c.release;
    } catch (const FatalError& error) {
      // This ASSERT leaves the function, so an unexpected error also ends the remaining cases.
      ASSERT_TRUE(c.fails) << c.xml << ": " << error.descr;
      EXPECT_NE(std::string(error.descr).find(c.names), std::string::npos) << error.descr;
    }
  }
}

TEST(PackageList, ListElementsAndConditions) {
  // Packages keep the order of the element, repeats included. An <else> directly in the feature
  // adds nothing; inside an <if> it counts only when the condition fails, while a package after it
  // still belongs to the condition. Without a condition attribute the versions must be equal, and
  // "3.10" does not equal "3.10.0".
  RunCases({
      {"<f><package name='b'/><package name='a'/><package name='b'/></f>", "3.10.0", "b a b "},
      {"<f><title>T</title><description>D</description><reg-value><root>x</root></reg-value>"
       "<package name='c'/><else><package name='d'/></else></f>",
       "3.10.0", "c "},
      {"<f><if component='kernel' condition='be' version='2.6'><package name='a'/><else><package name='b'/></else>"
       "<package name='c'/></if></f>",
       "3.10.0-1160.el7.x86_64", "a c "},
      {"<f><if component='kernel' condition='be' version='2.6'><package name='a'/><else><package name='b'/></else>"
       "<package name='c'/></if></f>",
       "2.4.21", "b "},
      {"<f><if component='kernel' version='3.10.0'><package name='a'/><else><package name='b'/></else></if></f>",
       "3.10.0", "a "},
      {"<f><if component='kernel' version='3.10'><package name='a'/><else><package name='b'/></else></if></f>",
       "3.10.0", "b "},
      // Two else: both when the condition fails, neither when it holds.
      {"<f><if component='kernel' condition='l' version='2.6'><package name='a'/><else><package name='b'/></else>"
       "<else><package name='c'/></else></if></f>",
       "2.4.21", "a "},
      {"<f><if component='kernel' condition='l' version='2.6'><package name='a'/><else><package name='b'/></else>"
       "<else><package name='c'/></else></if></f>",
       "3.10.0", "b c "},
      // Nested conditions.
      {"<f><if component='kernel' condition='b' version='2.6'><if component='kernel' condition='le' version='3.10.0'>"
       "<package name='d'/></if></if></f>",
       "3.10.0", "d "},
  });
}

TEST(PackageList, ErrorsNameTheirCause) {
  // Component and package names are matched with case, so "Kernel" and "A" are unknown. A missing
  // version is shown as an empty one in the message, and a package element without a name is
  // looked up under the empty name.
  RunCases({
      {"<f><if component='kernel' condition='lt' version='2.6'/></f>", "3.10.0",
       "Bad <if>: component=\"kernel\" condition=\"lt\" version=\"2.6\"", true},
      {"<f><if component='kernel' condition='be'/></f>", "3.10.0",
       "Bad <if>: component=\"kernel\" condition=\"be\" version=\"\"", true},
      {"<f><if component='Kernel' version='2.6'/></f>", "3.10.0", "Unknown component: \"Kernel\"", true},
      {"<f><package name='a'/><x/></f>", "3.10.0", "Unknown tag \"x\"", true},
      {"<f><package name='a'/><package name='x'/></f>", "3.10.0", "Cannot find package x.", true},
      {"<f><package name='A'/></f>", "3.10.0", "Cannot find package A.", true},
      {"<f><package/></f>", "3.10.0", "Cannot find package .", true},
  });
}

TEST(PackageList, InternalErrorsAreInternal) {
  FakeSystemProbe probe;
  PackageManager master;
  xml_document element = Parse("<f><x/></f>");
  // An unknown tag is an error in the product description itself, so it has the type
  // InternalError. The cases above catch the same error as FatalError, so the one type is a kind
  // of the other.
  EXPECT_THROW(PackageList(*element, master, false), InternalError);
  element = Parse("<f><package name='x'/></f>");
  // The handler for InternalError has to come first: the one for FatalError would catch both kinds
  // and the difference would go unnoticed.
  try {
    PackageList list(*element, master, false);
    FAIL();
  } catch (const InternalError&) {
    FAIL() << "a missing package is no internal error";
  } catch (const FatalError&) {
  }
}

TEST(PackageList, UnknownGlibcVersionIsLowerThanAny) {
  FakeSystemProbe probe;
  probe.glibc = std::nullopt;
  // The version, once known, is kept for the whole process. Without forgetting it, an earlier
  // test's version could be used instead of the one from this probe.
  ForgetUsedGlibcVersion();
  // The capture is opened at info level so that the messages about the glibc version, checked
  // below, reach it.
  LogCapture log(kLogInfo);
  PackageManager master;
  Describe(master);
  xml_document element = Parse(
      "<f><if component='glibc' condition='l' version='2.3'><package name='a'/><else><package name='b'/></else></if>"
      "<if component='glibc' condition='be' version='0'><package name='c'/><else><package name='d'/></else></if></f>");
  // The empty version is lower than 2.3, which picks a, and not even "bigger or equal 0" holds for
  // it, which picks d.
  PackageList list(*element, master, false);
  EXPECT_EQ(Names(list), "a d ");
  EXPECT_NE(log.Text().find(":Used version of \"glibc\" is \"\"\n"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find(":Cannot determine version of used glibc\n"), std::string::npos) << log.Text();
}

TEST(PackageList, KnownGlibcVersionIsRemembered) {
  FakeSystemProbe probe;
  probe.glibc = "2.36";
  ForgetUsedGlibcVersion();
  EXPECT_EQ(GetUsedGlibcVersion(), "2.36");
  // The probe now knows no version, so the second call can only be answered from memory.
  probe.glibc = std::nullopt;
  EXPECT_EQ(GetUsedGlibcVersion(), "2.36");
}

TEST(PackageList, FindsByExactNameAndProvider) {
  PackageManager master;
  Describe(master);
  // Compares pointers: the lookup returns the master's own package object and not a copy. A name
  // that differs in case finds null.
  EXPECT_EQ(master.FindByName("c"), master.packages[2]);
  EXPECT_EQ(master.FindByName("C"), nullptr);
  NameDependency wanted(WidenBytes("d"));
  EXPECT_EQ(master.FindProvider(wanted), master.packages[3]);
  NameDependency missing(WidenBytes("e"));
  // HasProvider is the yes-or-no form for a dependency that no package satisfies.
  EXPECT_FALSE(master.HasProvider(missing));
}

// Every feature of the shipped product description names packages of the
// sample agent, on an old and a new system.
TEST(PackageList, ShippedFeaturesNameTheSampleAgentsPackages) {
  std::ifstream in(INSTALL_XML);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  xml_document product = Parse(text);
  // Stops here if the description could not be read or parsed; the loop below dereferences the
  // document.
  ASSERT_TRUE(product);
  struct Case {
    const char* release;
    std::optional<std::string> glibc;
    const char* agent;  // the list of the agent's feature
  };
  // On 2.6.9 with glibc 2.3.4 the agent needs dkms20 in place of dkms, and on 2.4.21 with glibc
  // 2.3.2 its list is empty. Both kernel and glibc are set so that each case describes one whole
  // system.
  for (const Case& c : {Case{"3.10.0", "2.17", "trelmod26_modules dkms "},
                        Case{"2.6.9", "2.3.4", "trelmod26_modules dkms20 "}, Case{"2.4.21", "2.3.2", ""}}) {
    FakeSystemProbe probe;
    probe.release = c.release;
    probe.glibc = c.glibc;
    // Needed in each round, or the first round's glibc version would decide the later ones too.
    ForgetUsedGlibcVersion();
    PackageManager master;
    // The master knows exactly the six names the features may use. A feature naming another
    // package makes the list's constructor throw, so building the list is already the check for
    // features other than the agent's.
    xml_document packages = Parse(
        "<r><package name='MorvantideAgent'/><package name='ZivezIdeROD'/><package name='VudireZavezOrerivo'/>"
        "<package name='dkms'/><package name='dkms20'/><package name='trelmod26_modules'/></r>");
    master.AddDescribedPackages(*packages);
    std::vector<std::string> features;
    for (const auto& feature : product->Children) {
      // The product description has other children too, which are passed over.
      if (feature->Name != "feature_def") continue;
      features.push_back(feature->getStringA("name", ""));
      // Each feature must itself be named after a package, in addition to the packages it lists.
      ASSERT_NE(master.FindByName(features.back()), nullptr) << features.back();
      PackageList list(*feature, master, false);
      if (features.back() == "MorvantideAgent") {
        EXPECT_EQ(Names(list), c.agent) << c.release;
      }
    }
    // Compares the order as well, so adding, removing or moving a feature in the description means
    // changing this list.
    EXPECT_EQ(features, (std::vector<std::string>{"MorvantideAgent", "ZivezIdeROD", "VudireZavezOrerivo", "dkms",
                                                  "dkms20", "trelmod26_modules"}));
  }
}

// The bundle options point at the archive and a scratch temporary directory
// for one test.
class BundleLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = TempBase() + "/pkg-list.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    // A directory of its own below the scratch directory: whatever the tests find in it was put
    // there by the loader and not by the test's own archives.
    tmpDir_ = scratch_ + "/tmp";
    ASSERT_EQ(mkdir(tmpDir_.c_str(), 0755), 0);
    // The options are global, so the old pointers are kept and put back in TearDown; otherwise
    // later tests would use strings that no longer exist.
    savedTmp_ = TheInstallerOptions.tmp_dir;
    savedBundle_ = TheInstallerOptions.packages_bundle;
    // The option points into the member string's buffer, so tmpDir_ must not change while a test
    // runs.
    TheInstallerOptions.tmp_dir = const_cast<char*>(tmpDir_.c_str());
  }
  void TearDown() override {
    TheInstallerOptions.tmp_dir = savedTmp_;
    TheInstallerOptions.packages_bundle = savedBundle_;
    // Removes the test's archives too, which is why they are all written below the scratch
    // directory.
    if (system(("rm -rf " + ShellQuote(scratch_)).c_str()) != 0) perror("rm");
  }

  // The archive of the bundle, which CreatePackageRPM also reads.
  std::unique_ptr<zip_file_impl> OpenBundle(const char* path) {
    // Only the pointer is stored, so the caller's path has to stay alive until the loading is
    // done. It must name the same file as the returned archive, because the listing comes from the
    // one and the extracted bytes from the other.
    TheInstallerOptions.packages_bundle = const_cast<char*>(path);
    std::unique_ptr<posix_dir> current(OpenCurrentDir());
    return std::unique_ptr<zip_file_impl>(OpenZipArchive(current->OpenI(ConvertFromNative(path).c_str(), true)));
  }

  std::string scratch_;
  std::string tmpDir_;
  char* savedTmp_ = nullptr;
  char* savedBundle_ = nullptr;
};

std::vector<std::string> FilesIn(const std::string& directory) {
  std::string output;
  // -A includes names that begin with a dot but leaves out "." and "..", so an empty directory
  // gives no output and an empty list.
  RunProcessCaptureOutput(output, ("ls -A " + ShellQuote(directory)).c_str(), false, nullptr);
  std::vector<std::string> names;
  size_t start = 0;
  // Takes a name up to each line feed: "a\nb\n" gives a and b. Nothing is left over at the end,
  // since ls ends every name with one.
  for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
    names.push_back(output.substr(start, end - start));
  return names;
}

TEST_F(BundleLoad, PlainZipLoadsItsRootRpmEntriesInArchiveOrder) {
  FakeSystemProbe probe;
  LogCapture log(kLogVerbose);
  std::unique_ptr<zip_file_impl> archive = OpenBundle(FIXTURE_ZIP);
  ASSERT_NE(archive, nullptr);
  // Held by pointer so that the test can destroy the master before its end and look at what
  // remains in the directory.
  auto master = std::make_unique<PackageManager>();
  ASSERT_TRUE(master->LoadBundlePackages(archive.get()));
  // The name comes from inside each rpm and not from its entry name. a.rpm and z.rpm both hold
  // fixture-plain, and both are kept.
  EXPECT_EQ(Names(*master), "fixture-agent fixture-plain fixture-plain ");
  EXPECT_NE(log.Text().find(":Found a.rpm: loading\n"), std::string::npos);

  // One private directory below tmp-dir holds the extracted files.
  const std::string directory = master->GetTempDir();
  // rfind with position 0 tests for the prefix. The size check below then makes sure that just the
  // six generated characters follow it.
  EXPECT_EQ(directory.rfind(tmpDir_ + "/RPMS.", 0), 0u) << directory;
  EXPECT_EQ(directory.size(), tmpDir_.size() + strlen("/RPMS.XXXXXX"));
  struct stat info;
  ASSERT_EQ(stat(directory.c_str(), &info), 0);
  // Only the owner may enter the directory, so other users cannot swap an extracted package before
  // it is installed.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // The private directory must be the single entry in tmp-dir; nothing is extracted beside it.
  EXPECT_EQ(FilesIn(tmpDir_), std::vector<std::string>{directory.substr(tmpDir_.size() + 1)});
  // The run's marker, which lets a later run remove what a killed one left.
  EXPECT_EQ(FilesIn(directory),
            (std::vector<std::string>{kRunTempMarkerName, "a.rpm", "fixture-agent-1.2.3-4.noarch.rpm", "z.rpm"}));
  // a.rpm is second in the archive although it sorts first in the directory, so index 1 is its
  // file. The install name is the full path of the extracted copy.
  EXPECT_EQ(std::string(master->packages[1]->GetInstallName()), directory + "/a.rpm");
  EXPECT_TRUE(master->packages[0]->IsPackageFile());

  // Destroying the master is what cleans up.
  master.reset();
  EXPECT_EQ(FilesIn(tmpDir_), std::vector<std::string>{}) << "files and directory removed";
}

TEST_F(BundleLoad, ThePackageContainerLoads) {
  FakeSystemProbe probe;
  // Here a program file is opened as the archive: the packages are read from the container it
  // carries.
  std::unique_ptr<zip_file_impl> archive = OpenBundle(PELLHAUS_PROGRAM);
  ASSERT_NE(archive, nullptr);
  PackageManager master;
  ASSERT_TRUE(master.LoadBundlePackages(archive.get()));
  // The names follow the container's entries, so this order is fixed by the way the container is
  // packed.
  EXPECT_EQ(Names(master), "dkms dkms20 MorvantideAgent trelmod26_modules VudireZavezOrerivo ZivezIdeROD ");
}

TEST_F(BundleLoad, NamesBeyondEightBitsAreSkipped) {
  // U+012F narrows to '/': such a name never reaches the extraction.
  const std::string directory = scratch_ + "/listing";
  ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
  // The file holds just "x" and is no package. It only supplies the name a.rpm for the listing.
  std::ofstream(directory + "/a.rpm") << "x";
  // The bytes C4 AF are U+012F, whose low byte 2F is the slash. The literal is split because the
  // "a" of "a.rpm" is a hex digit and would otherwise be read as part of the escape.
  std::ofstream(directory +
                "/\xC4\xAF"
                "a.rpm")
      << "x";
  std::unique_ptr<zip_file_impl> archive = OpenBundle(FIXTURE_ZIP);
  std::unique_ptr<posix_dir> current(OpenCurrentDir());
  // A plain directory serves as the listing here, since the loader accepts any i_dir and not just
  // an archive.
  std::unique_ptr<i_dir> listing(current->OpenDir(ConvertFromNative(directory.c_str()).c_str()));
  ASSERT_NE(listing, nullptr);

  FakeSystemProbe probe;
  LogCapture log(kLogVerbose);
  PackageManager master;
  ASSERT_TRUE(master.LoadBundlePackages(listing.get()));
  // The package still loads, as a.rpm's bytes are taken from the fixture archive named by the
  // bundle option. The second name would have added another entry or failed.
  EXPECT_EQ(Names(master), "fixture-plain ");
  EXPECT_NE(log.Text().find(":Skipping archive entry whose name is not 8-bit text\n"), std::string::npos) << log.Text();
}

// The archive's lookup ignores case: a later package entry of the same name,
// or of the same name but for case, would be extracted with the bytes of the
// earlier one. The bundle is refused, naming both.
TEST_F(BundleLoad, PackageEntryNamedAsAnEarlierOneRefusesTheBundle) {
  // Each entry pairs the name in the archive with the file that supplies its bytes. The two rpms
  // differ, so mixing them up would install the wrong package under a name. B.RPM also shows that
  // the ending is recognised in capitals.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string cause;
  } cases[] = {
      {"but for case",
       {{"B.RPM", FIXTURE_PLAIN_RPM}, {"b.rpm", FIXTURE_AGENT_RPM}},
       " cannot be used: its package entries B.RPM and b.rpm differ only in case."},
      {"equal",
       {{"c.rpm", FIXTURE_AGENT_RPM}, {"c.rpm", FIXTURE_PLAIN_RPM}},
       " cannot be used: it holds the package entry c.rpm twice."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The path is the same in both rounds; each round writes its own archive there and opens it
    // anew.
    const std::string zip = scratch_ + "/twice.zip";
    ASSERT_TRUE(WriteStoredZip(zip, c.entries));
    FakeSystemProbe probe;
    std::unique_ptr<zip_file_impl> archive = OpenBundle(zip.c_str());
    ASSERT_NE(archive, nullptr);
    PackageManager master;
    try {
      const bool loaded = master.LoadBundlePackages(archive.get());
      // If no error comes, the result is reported and the second case still runs.
      ADD_FAILURE() << "no error, loaded: " << loaded;
    } catch (const FatalError& error) {
      // The message begins with the path from the bundle option, which OpenBundle has set to this
      // archive.
      EXPECT_EQ(std::string(error.descr), "The packages bundle " + zip + c.cause);
    }
  }
}

TEST_F(BundleLoad, EntryCutShortLeavesNothingBehind) {
  const std::string zip = scratch_ + "/spoiled.zip";
  // The last argument makes the helper write a damaged archive.
  ASSERT_TRUE(WriteStoredZip(zip, {{"a.rpm", FIXTURE_PLAIN_RPM}, {"b.rpm", FIXTURE_AGENT_RPM}}, true));
  FakeSystemProbe probe;
  std::unique_ptr<zip_file_impl> archive = OpenBundle(zip.c_str());
  ASSERT_NE(archive, nullptr);
  auto master = std::make_unique<PackageManager>();
  // The damaged bundle is refused before any of its packages is written.
  EXPECT_THROW(master->LoadBundlePackages(archive.get()), FatalError);
  // GetTempDir gives the private directory, and the run's marker alone may be in it: a partly
  // loaded bundle must not leave a.rpm there, even though it comes before b.rpm.
  EXPECT_EQ(FilesIn(master->GetTempDir()), std::vector<std::string>{kRunTempMarkerName});
  // The cleanup in the destructor has to work after a failed load as well.
  master.reset();
  EXPECT_EQ(FilesIn(tmpDir_), std::vector<std::string>{}) << "files and directory removed";
}

TEST_F(BundleLoad, NoRpmEntryLoadsNothingAndMakesNoDirectory) {
  std::unique_ptr<posix_dir> current(OpenCurrentDir());
  // The empty tmp directory itself is used as the listing, so it has no entry ending in ".rpm".
  std::unique_ptr<i_dir> empty(current->OpenDir(ConvertFromNative(tmpDir_.c_str()).c_str()));
  PackageManager master;
  EXPECT_FALSE(master.LoadBundlePackages(empty.get()));
  // A null listing is allowed and means the same as an empty one: nothing loaded, no error.
  EXPECT_FALSE(master.LoadBundlePackages(nullptr));
  // The private directory is made only when it is first needed, so a run without packages leaves
  // no trace.
  EXPECT_EQ(FilesIn(tmpDir_), std::vector<std::string>{});
}

TEST_F(BundleLoad, MissingTemporaryDirectoryIsFatal) {
  const std::string missing = scratch_ + "/missing";
  // The local string outlives the master that uses it, and TearDown puts the old pointer back.
  TheInstallerOptions.tmp_dir = const_cast<char*>(missing.c_str());
  PackageManager master;
  try {
    // Asking for the directory is what creates it, so the error comes from this call and no bundle
    // is needed.
    master.GetTempDir();
    FAIL() << "no directory made";
  } catch (const FatalError& error) {
    // The name still ends in the six X because no directory was made from the pattern; the
    // system's reason follows it.
    EXPECT_STREQ(error.descr,
                 ("Failed to create temporary file '" + missing + "/RPMS.XXXXXX': No such file or directory").c_str());
  }
}

}  // namespace

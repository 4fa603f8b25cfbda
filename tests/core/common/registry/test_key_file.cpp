// Key files on disk: the layout as written, files left alone when nothing
// changed, files that do not parse, modes and owners, and files that cannot
// be locked or are not files at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include "core/file/memfile.h"
#include "core/xml/xml_tag.h"
#include "tests/core/common/registry/registry_fixture.h"
#include "tests/core/common/syscall_filter.h"

using namespace RegTest;

namespace {

// Values stand before sub-keys, with one tab per level, and the text of a value carries its own
// quotes. The string "1" and the number 1 differ in the type attribute alone.
const char kGolden[] =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
    "<registry name=\"Global\">\r\n"
    "\t<value name=\"WhiteLabeling\" type=\"TString\">\"1\"</value>\r\n"
    "\t<key name=\"Options\">\r\n"
    "\t\t<value name=\"Enabled\" type=\"Tdword\">\"1\"</value>\r\n"
    "\t</key>\r\n"
    "</registry>\r\n";

// A root without children still gets a closing tag on a line of its own, unlike an empty value,
// which is written as a single tag.
const char kEmptyGlobal[] =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
    "<registry name=\"Global\">\r\n"
    "</registry>\r\n";

// lstat describes the entry itself and does not open it, so it also works on a FIFO. On failure
// the test is marked failed and the zeroed structure comes back.
struct stat StatOf(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(KeyFile, GoldenLayoutAndMode) {
  Scratch dir;
  {
    // The inner block ends the life of the keys and the value. The file is written at that
    // release, so the checks must come after the block.
    std::unique_ptr<Common::RegKey> brand = OpenBrand(dir.Path()), global, options;
    std::unique_ptr<Common::RegValue> value;
    // Global is not created by itself here: it comes into being as the parent of Options.
    ASSERT_FALSE(brand->CreateSubkey(U("Global\\Options"), options, false));
    ASSERT_FALSE(options->CreateValue(U("Enabled"), value, false));
    ASSERT_FALSE(value->SetValue(RegValueVariant(std::uint32_t(1)), false));
    // Not on disk before its release: reached again through creation.
    ASSERT_FALSE(brand->CreateSubkey(U("GLOBAL"), global, false));
    // The key was reached as GLOBAL, yet the expected file keeps the first spelling, Global, in
    // its name and its root tag.
    ASSERT_FALSE(global->CreateValue(U("WhiteLabeling"), value, false));
    ASSERT_FALSE(value->SetValue(RegValueVariant(U("1")), false));
  }
  EXPECT_EQ(Slurp(dir / "Global.config"), kGolden);
  // The mask drops the file type and leaves the permission bits: a new key file is for its owner
  // alone.
  EXPECT_EQ(StatOf(dir / "Global.config").st_mode & 07777, 0600u);
  EXPECT_FALSE(Exists(dir / "Global.config.tmp"));
}

TEST(KeyFile, NewKeyWritesTheEmptyKeyFile) {
  Scratch dir;
  {
    std::unique_ptr<Common::RegKey> brand = OpenBrand(dir.Path()), global;
    // No value is set, so creating the key must by itself be enough to have a file written.
    ASSERT_FALSE(brand->CreateSubkey(U("Global"), global, false));
  }
  EXPECT_EQ(Slurp(dir / "Global.config"), kEmptyGlobal);
}

TEST(KeyFile, OpenReadReleaseLeavesTheFileAlone) {
  // A well-formed file written by hand (LF line ends, no BOM), and one that
  // does not parse: neither is touched by a mere open, read and release.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"Good", "<registry name=\"Good\"><value name=\"a\" type=\"TString\">\"x\"</value></registry>\n"},
      {"Broken", "<registry name=\"Broken\"><value name=\"a\""},
  };
  for (const auto& [key, bytes] : files) {
    SCOPED_TRACE(key);
    Scratch dir;
    const std::string path = dir / (key + ".config");
    Spit(path, bytes);
    // Both times are set to a fixed moment far in the past, access first and modification second.
    // Any rewrite, even with equal bytes, would move the modification time away from it.
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    {
      std::unique_ptr<Common::RegKey> brand = OpenBrand(dir.Path()), sub;
      // Opening succeeds for the broken file as well: a key file that does not parse is still a
      // key that exists.
      ASSERT_FALSE(brand->OpenSubkey(U(key), sub));
      // The result does not matter here, as the broken file has no such value. What counts is that
      // a read was tried.
      GetString(*brand, key, "a");
      std::unique_ptr<Common::RegKey::ValueIterator> values = sub->CreateValueIterator();
      ASSERT_TRUE(values);
    }
    EXPECT_EQ(Slurp(path), bytes);
    EXPECT_EQ(StatOf(path).st_mtim.tv_sec, 1000000000);
    EXPECT_FALSE(Exists(path + ".tmp"));
    EXPECT_FALSE(Exists(path + ".bad"));
  }
}

TEST(KeyFile, ChangeToAFileThatDoesNotParseKeepsItsBytes) {
  Scratch dir;
  const std::string broken = "<registry name=\"Broken\"><value";
  Spit(dir / "Broken.config", broken);
  // The broken file acts as a key without values, so the error is about the value and not about
  // the key.
  EXPECT_EQ(GetString(dir.Path(), "Broken", "a"), "<" + Hex(REG_ERROR_VALUE_NOT_FOUND) + ">");
  // The first real change sets the old bytes aside as ".bad" and starts a fresh file in their
  // place.
  SetStrings(dir.Path(), "Broken", {{"a", "new"}});
  EXPECT_EQ(Slurp(dir / "Broken.config.bad"), broken);
  EXPECT_EQ(GetString(dir.Path(), "Broken", "a"), "new");

  // Broken only at write-back time: the bytes found then are kept.
  std::unique_ptr<Common::RegKey> brand = OpenBrand(dir.Path()), sub;
  ASSERT_FALSE(brand->OpenSubkey(U("Broken"), sub));
  std::unique_ptr<Common::RegValue> value;
  ASSERT_FALSE(sub->CreateValue(U("b"), value, false));
  // The key is open with a change pending when its file is replaced, so the write-back meets bytes
  // that the opening did not see.
  Spit(dir / "Broken.config", "garbage");
  // The objects live until the end of the test, so they are released by hand to make the
  // write-back happen before the checks.
  value.reset();
  sub.reset();
  brand.reset();
  // The ".bad" file held the first broken text until now, so a newer one takes its place.
  EXPECT_EQ(Slurp(dir / "Broken.config.bad"), "garbage");
  // The value b was created but not given any data, so it reads as an empty string and not as an
  // error.
  EXPECT_EQ(GetString(dir.Path(), "Broken", "b"), "");
}

TEST(KeyFile, RewriteKeepsModeAndOwner) {
  // Giving a file away with chown takes root, so the test is skipped for other users.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
  Scratch dir;
  SetStrings(dir.Path(), "Owned", {{"a", "1"}});
  const std::string path = dir / "Owned.config";
  ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  // The inode number tells a replaced file from one changed in place. As the file is replaced, its
  // mode and owner do not carry over by themselves and have to be set on the new one.
  const ino_t before = StatOf(path).st_ino;
  SetStrings(dir.Path(), "Owned", {{"a", "2"}});
  const struct stat after = StatOf(path);
  EXPECT_NE(after.st_ino, before) << "not rewritten through a new file";
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, 1234u);
  EXPECT_EQ(after.st_gid, 5678u);
  EXPECT_EQ(GetString(dir.Path(), "Owned", "a"), "2");
}

TEST(KeyFile, FailingLocksLeaveTheFileUntouched) {
  Scratch dir;
  SetStrings(dir.Path(), "Locked", {{"a", "old"}});
  const std::string path = dir / "Locked.config";
  const std::string bytes = Slurp(path);

  // Opening: the key is unavailable, and so it cannot be changed.
  EXPECT_EQ(InChild([&] {
              // The denial is set in the child, so fcntl keeps working for the test itself and for
              // the tests after it.
              ASSERT_TRUE(DenySyscalls({{__NR_fcntl, ENOLCK}}));
              std::unique_ptr<Common::RegKey> brand = OpenBrand(dir.Path()), sub;
              ASSERT_TRUE(brand);
              Common::Error error = brand->OpenSubkey(U("Locked"), sub);
              EXPECT_TRUE(error);
              // "Not found" would be the wrong answer: a caller could take it as leave to create
              // the key and write over a file that is there. The creation below must fail for the
              // same reason.
              EXPECT_NE(error.GetCode(), REG_ERROR_SUBKEY_NOT_FOUND);
              EXPECT_TRUE(brand->CreateSubkey(U("Locked"), sub, false));
            }),
            0);
  EXPECT_EQ(Slurp(path), bytes);

  // Write-back: the change is dropped rather than written unlocked.
  EXPECT_EQ(InChild([&] {
              std::unique_ptr<Common::RegKey> brand = OpenBrand(dir.Path()), sub;
              std::unique_ptr<Common::RegValue> value;
              ASSERT_FALSE(brand->OpenSubkey(U("Locked"), sub));
              ASSERT_FALSE(sub->CreateValue(U("a"), value, false));
              ASSERT_FALSE(value->SetValue(RegValueVariant(U("new")), false));
              // Locks fail from here on, after the file was opened and the change made. The
              // write-back runs when the locals go at the end of the lambda, so it is the first
              // step to meet the failure.
              ASSERT_TRUE(DenySyscalls({{__NR_fcntl, ENOLCK}}));
            }),
            0);
  EXPECT_EQ(Slurp(path), bytes);
  EXPECT_FALSE(Exists(path + ".tmp"));
}

TEST(KeyFile, DirectoryInAKeyFilesPlaceIsNeverReplaced) {
  Scratch dir;
  ASSERT_EQ(mkdir((dir / "Dir.config").c_str(), 0755), 0);
  {
    std::unique_ptr<Common::RegKey> brand = OpenBrand(dir.Path()), sub;
    std::unique_ptr<Common::RegValue> value;
    // The key opens and accepts a change although a directory stands in its file's place. The
    // change is lost at release, and no ".tmp" or ".bad" entry may remain.
    ASSERT_FALSE(brand->OpenSubkey(U("Dir"), sub));
    ASSERT_FALSE(sub->CreateValue(U("a"), value, false));
    ASSERT_FALSE(value->SetValue(RegValueVariant(U("x")), false));
  }
  EXPECT_TRUE(S_ISDIR(StatOf(dir / "Dir.config").st_mode));
  EXPECT_FALSE(Exists(dir / "Dir.config.tmp"));
  EXPECT_FALSE(Exists(dir / "Dir.config.bad"));
}

TEST(KeyFile, TempFileThatCannotBeMadeLeavesTheKeyFile) {
  Scratch dir;
  SetStrings(dir.Path(), "Global", {{"a", "old"}});
  const std::string bytes = Slurp(dir / "Global.config");
  // A directory where the ".tmp" goes: neither removed nor replaced.
  ASSERT_EQ(mkdir((dir / "Global.config.tmp").c_str(), 0755), 0);
  // With a file inside, the directory cannot be removed by a plain rmdir either, and the file's
  // survival is checked at the end.
  Spit(dir / "Global.config.tmp/keep", "x");
  // The write happens while keys are being released, where SetStrings has no call left to return
  // an error. The watch must exist before that point to catch it, and its Result is true for a
  // failure.
  Common::KeyFileWriteWatch watch;
  SetStrings(dir.Path(), "Global", {{"a", "new"}});
  EXPECT_TRUE(watch.Result()) << "the lost change was reported as stored";
  EXPECT_EQ(Slurp(dir / "Global.config"), bytes);
  EXPECT_EQ(Slurp(dir / "Global.config.tmp/keep"), "x");
}

TEST(KeyFile, ValueOfSeveralNamesakesIsRewrittenAsOne) {
  // The lookup finds the first namesake and the write-back keeps the last:
  // a change must reach both, whatever the case of the names.
  const struct {
    const char* first;
    // The second pair differs in case alone, so it checks that namesakes are matched without
    // regard to case.
    const char* second;
  } cases[] = {{"lang", "lang"}, {"lang", "LANG"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + "/" + c.second);
    Scratch dir;
    const std::string namesakes = KeyFileText(std::string("<registry name=\"Global\">\n") + "<value name=\"" + c.first +
                                              "\" type=\"TString\">\"de\"</value>\n" + "<value name=\"" + c.second +
                                              "\" type=\"TString\">\"fr\"</value>\n" + "</registry>");
    Spit(dir / "Global.config", namesakes);
    // The change goes in as "lang", which matches the first entry exactly and the second, in the
    // second case, by its letters only.
    SetStrings(dir.Path(), "Global", {{"lang", "en"}});
    EXPECT_EQ(GetString(dir.Path(), "Global", "lang"), "en");
    const std::string text = Slurp(dir / "Global.config");
    // The first and last "<value" being the same position means there is at most one. With none at
    // all both would be npos, which the next check rules out.
    EXPECT_EQ(text.find("<value"), text.rfind("<value")) << text;
    EXPECT_NE(text.find(">\"en\"</value>"), std::string::npos) << text;
    // A deletion, too, reaches every namesake.
    Spit(dir / "Global.config", namesakes);
    {
      std::unique_ptr<Common::RegKey> brand = OpenBrand(dir.Path()), global;
      ASSERT_FALSE(brand->OpenSubkey(U("Global"), global));
      EXPECT_FALSE(global->DeleteValue(U("lang")));
    }
    EXPECT_EQ(GetString(dir.Path(), "Global", "lang"), "<be0082>");
    // Had the deletion reached just the first namesake, the "fr" entry would still be in the file
    // and the read above would have found it.
    EXPECT_EQ(Slurp(dir / "Global.config").find("<value"), std::string::npos);
  }
}

TEST(KeyFile, NamesDifferingInCaseKeepTheirPlaces) {
  // Names are found in any case, yet a file without namesakes is written
  // back in the order of its names as they stand.
  const auto text = [](const char* a) {
    // B, _ and a stand in the order of their codes: 0x42, 0x5F, 0x61. Sorting in lower case would
    // give _, a, B and in upper case a, B, _, so either would show as a moved line.
    return KeyFileText(std::string("<registry name=\"Global\">\n") +
                       "\t<value name=\"B\" type=\"TString\">\"1\"</value>\n"
                       "\t<value name=\"_\" type=\"TString\">\"2\"</value>\n"
                       "\t<value name=\"a\" type=\"TString\">\"" +
                       a + "\"</value>\n</registry>");
  };
  Scratch dir;
  Spit(dir / "Global.config", text("3"));
  // Changing one value forces a rewrite, and the comparison then expects that single digit to
  // differ and nothing else.
  SetStrings(dir.Path(), "Global", {{"a", "4"}});
  EXPECT_EQ(Slurp(dir / "Global.config"), text("4"));
}

TEST(KeyFile, FifoInAKeyFilesPlaceIsNeitherReadNorReplaced) {
  Scratch dir;
  ASSERT_EQ(mkfifo((dir / "Fifo.config").c_str(), 0600), 0);
  // This starts as an ordinary key file. The child swaps it for a FIFO once a change is pending.
  SetStrings(dir.Path(), "Later", {{"a", "old"}});
  // In a child, so that an opening that blocks on the FIFO takes no lock or
  // descriptor of the test with it; the test's timeout ends such a hang.
  EXPECT_EQ(InChild([&] {
              std::unique_ptr<Common::RegKey> brand = OpenBrand(dir.Path()), sub, later;
              std::unique_ptr<Common::RegValue> value;
              Common::Error error = brand->OpenSubkey(U("Fifo"), sub);
              EXPECT_TRUE(error);
              // As with a failing lock, the key must count as unavailable and not as absent, so
              // that creating it fails as well.
              EXPECT_NE(error.GetCode(), REG_ERROR_SUBKEY_NOT_FOUND);
              EXPECT_TRUE(brand->CreateSubkey(U("Fifo"), sub, false));
              // A key file that turned into a FIFO before its write-back.
              ASSERT_FALSE(brand->OpenSubkey(U("Later"), later));
              ASSERT_FALSE(later->CreateValue(U("a"), value, false));
              ASSERT_FALSE(value->SetValue(RegValueVariant(U("new")), false));
              // The swap comes after the change, so the FIFO is first met by the write-back at the
              // end of the lambda.
              ASSERT_EQ(unlink((dir / "Later.config").c_str()), 0);
              ASSERT_EQ(mkfifo((dir / "Later.config").c_str(), 0600), 0);
            }),
            0);
  // Both entries must still be FIFOs: the one met at opening and the one met at write-back.
  EXPECT_TRUE(S_ISFIFO(StatOf(dir / "Fifo.config").st_mode));
  EXPECT_TRUE(S_ISFIFO(StatOf(dir / "Later.config").st_mode));
  EXPECT_FALSE(Exists(dir / "Later.config.tmp"));
}

TEST(KeyFile, BxmlIsReadAndWrittenBackAsText) {
  Scratch dir;
  {
    // The tree is built by hand because the registry itself writes text. It holds one number, with
    // the quotes that value text carries.
    auto root = std::make_unique<xml_tag>("registry");
    root->setString("name", U("Bin"));
    auto value = std::make_unique<xml_tag>("value");
    value->setString("name", U("a"));
    value->setString("type", U("Tdword"));
    value->Text[0] = U("\"7\"");
    root->insertChild(root->Text.size(), std::move(value));
    xml_document doc(std::move(root));
    std::unique_ptr<Common::MemoryFile> mem(CreateMemoryFile());
    WriteXmlDocument(doc, *mem, XML_WRITE_BXML);
    Spit(dir / "Bin.config", std::string(static_cast<const char*>(mem->GetData()), mem->Size()));
  }
  // Makes sure that the test really starts from the binary form; otherwise the rest would pass
  // without checking it.
  ASSERT_EQ(Slurp(dir / "Bin.config").substr(0, 4), "BXML");
  {
    std::unique_ptr<Common::RegKey> brand = OpenBrand(dir.Path()), sub;
    std::unique_ptr<Common::RegValue> value;
    RegValueVariant data;
    ASSERT_FALSE(brand->OpenSubkey(U("Bin"), sub));
    ASSERT_FALSE(sub->OpenValue(U("a"), value, false));
    ASSERT_FALSE(value->GetValue(data, false));
    // The number is the variant's alternative 2, and std::get throws if the value was read as
    // another type.
    EXPECT_EQ(std::get<2>(data), 7u);
    // A file is left alone unless something changed, so a new value is what makes it be rewritten.
    // Without data, b comes out as an empty TString tag.
    ASSERT_FALSE(sub->CreateValue(U("b"), value, false));
  }
  EXPECT_EQ(Slurp(dir / "Bin.config"), KeyFileText("<registry name=\"Bin\">\n"
                                                   "\t<value name=\"a\" type=\"Tdword\">\"7\"</value>\n"
                                                   "\t<value name=\"b\" type=\"TString\" />\n"
                                                   "</registry>"));
}

}  // namespace

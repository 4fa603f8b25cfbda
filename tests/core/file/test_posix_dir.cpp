// POSIX directories: opening with the whole-file lock, the error refinements
// of creating and opening, listings, path answers and the working directory.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <functional>

#include <cerrno>
#include <set>
#include <vector>

#include "tests/core/file/posix_fixture.h"

namespace {

using PosixDir = PosixFixture;

enum OpenKind { READ, WRITE, READ_WRITE };

// The caller owns the result. Null means the open was refused, and the reason is then pending on
// dir.
file_object* OpenAs(posix_dir& dir, const Common::UString& name, OpenKind kind, bool shared) {
  switch (kind) {
    case READ: return dir.OpenI(name.c_str(), shared);
    case WRITE: return dir.OpenO(name.c_str(), shared);
    default: return dir.OpenIO(name.c_str(), shared);
  }
}

// With shared false, two readers get along but a writer conflicts with a reader or another writer.
// An open with shared true passes an existing lock and does not hinder a later one, as the last
// two rows show.
TEST_F(PosixDir, WholeFileLockTakenAtOpen) {
  WriteFile("f", "data");
  const struct {
    OpenKind first;
    bool firstShared;
    OpenKind second;
    bool secondShared;
    bool granted;
  } cases[] = {
      {READ, false, READ, false, true},   {READ, false, WRITE, false, false},
      {WRITE, false, READ, false, false}, {READ_WRITE, false, READ_WRITE, false, false},
      {WRITE, false, READ, true, true},   {READ, true, WRITE, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << c.firstShared << " then " << c.second << c.secondShared);
    // Both opens happen in one process, so a refusal shows that the lock belongs to the open file;
    // classic POSIX record locks would not conflict here. The two objects die at the end of the
    // round, which frees the file for the next row.
    std::unique_ptr<file_object> first(OpenAs(*dir_, U("f"), c.first, c.firstShared));
    ASSERT_NE(first, nullptr);
    std::unique_ptr<file_object> second(OpenAs(*dir_, U("f"), c.second, c.secondShared));
    EXPECT_EQ(second != nullptr, c.granted);
    if (!c.granted) {
      // The chain has three levels: access denied on top, the failed lock (0x40017) as its reason,
      // and the errno below that. EAGAIN is what a non-blocking lock attempt gives when another
      // holder is in the way.
      const Common::Error& e = dir_->PendingError();
      EXPECT_EQ(e.GetCode(), 0x40014u);
      EXPECT_EQ(Narrow(e.GetText().c_str()), "Access to the file is denied.");
      EXPECT_EQ(e.GetReason().GetCode(), 0x40017u);
      EXPECT_EQ(e.GetReason().GetReason().GetNumber("code"), EAGAIN);
    }
  }
}

TEST_F(PosixDir, CreateTruncatesOnlyUnderTheLock) {
  WriteFile("f", "keep");
  {
    // The reader's lock makes Create fail, and the contents must survive that. Truncating as part
    // of the open, before the lock is held, would already have emptied the file.
    std::unique_ptr<ri_file> reader(dir_->OpenI(U("f").c_str(), false));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(dir_->Create(U("f").c_str(), false, nullptr), nullptr);
    EXPECT_EQ(dir_->PendingError().GetCode(), 0x40014u);
    EXPECT_EQ(ReadFile("f"), "keep");
  }
  // The reader is gone with its block, so the same call now succeeds, clears the old error and
  // empties the file.
  std::unique_ptr<rio_file> f(dir_->Create(U("f").c_str(), false, nullptr));
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(dir_->PendingError().IsEmpty());
  EXPECT_EQ(ReadFile("f"), "");
  struct stat st;
  // A mode without group and other bits, so a usual umask such as 022 cannot alter the result
  // checked below.
  const access_rights rights = {0, 0600};
  std::unique_ptr<rio_file> g(dir_->Create(U("g").c_str(), true, &rights));
  ASSERT_EQ(stat(Path("g").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Checks which code an operation reports and whether an errno node lies beneath it. A reason code
// of 0 marks refusals that carry no errno, such as a name that cannot be converted or a link where
// none is accepted. Create over a directory is the odd one, with a file error as its reason.
TEST_F(PosixDir, ErrorRefinements) {
  WriteFile("file", "x");
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("file", Path("link").c_str()), 0);
  const Common::UString unconvertible = {'b', 0xD800, 'd'};  // a lone surrogate has no native form
  struct Case {
    const char* what;
    // Operations that return nothing always give false here, so for them the pending error alone
    // decides the row.
    std::function<bool(posix_dir&)> call;  // true when the call returned an object
    uint32_t code;
    uint32_t reasonCode;  // 0: no reason
  };
  const std::vector<Case> cases = {
      {"Create in a missing directory",
       [](posix_dir& d) { return delete d.Create(U("no/x").c_str(), false, nullptr), false; }, 0x40011,
       Common::kErrnoErrorCode},
      {"Create over a directory", [](posix_dir& d) { return d.Create(U("sub").c_str(), false, nullptr) != nullptr; },
       0x4000a, 0x40007},
      {"OpenI of a missing file", [](posix_dir& d) { return d.OpenI(U("missing").c_str(), false) != nullptr; }, 0x40011,
       Common::kErrnoErrorCode},
      {"CreateDir of an existing name",
       [](posix_dir& d) {
         d.CreateDir(U("sub").c_str(), nullptr);
         return false;
       },
       0x40013, Common::kErrnoErrorCode},
      {"Remove of a missing file",
       [](posix_dir& d) {
         d.Remove(U("missing").c_str());
         return false;
       },
       0x40011, Common::kErrnoErrorCode},
      {"RemoveDir of a file",
       [](posix_dir& d) {
         d.RemoveDir(U("file").c_str());
         return false;
       },
       0x40008, Common::kErrnoErrorCode},
      {"Rename of a missing file",
       [](posix_dir& d) {
         d.Rename(U("missing").c_str(), U("other").c_str());
         return false;
       },
       0x40011, Common::kErrnoErrorCode},
      {"SetUnixPermissions on a link",
       [](posix_dir& d) {
         d.SetUnixPermissions(U("link").c_str(), 0600);
         return false;
       },
       0x4000e, 0},
      {"STME on a link",
       [](posix_dir& d) {
         // The request holds just a pointer to the name, so the string needs a local that lives
         // until IOCTL returns.
         const Common::UString name = U("link");
         posix_stme_request r = {FileRequestCode("STME"), name.c_str(), 0, 0, 0};
         d.IOCTL(&r);
         return false;
       },
       0x4000e, 0},
      {"CreateDeviceNode of an unknown type",
       [](posix_dir& d) {
         d.CreateDeviceNode(U("dev").c_str(), 7, 0644, 0, 0);
         return false;
       },
       0x4000a, 0},
      {"OpenI of an unconvertible name", [&](posix_dir& d) { return d.OpenI(unconvertible.c_str(), false) != nullptr; },
       0x40007, 0},
      {"OpenDir of an unconvertible name", [&](posix_dir& d) { return d.OpenDir(unconvertible.c_str()) != nullptr; },
       0x40007, 0},
      {"GetIterator of an unconvertible name",
       [&](posix_dir& d) { return d.GetIterator(unconvertible.c_str()) != nullptr; }, 0x40007, 0},
      {"Remove of an unconvertible name",
       [&](posix_dir& d) {
         // Removal reports the bad name as 0x40008, while the opening calls above use 0x40007 for
         // it.
         d.Remove(unconvertible.c_str());
         return false;
       },
       0x40008, 0},
      {"GetIterator of a missing name", [](posix_dir& d) { return d.GetIterator(U("missing").c_str()) != nullptr; },
       0x40011, Common::kErrnoErrorCode},
      {"OpenSpecialDir of an unknown kind", [](posix_dir& d) { return d.OpenSpecialDir(150) != nullptr; }, 0x4000e, 0},
  };
  // The rows share one directory object, so a call starts with the error of the previous row still
  // pending. Directory operations run regardless and put their own error in its place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.call(*dir_));
    EXPECT_EQ(dir_->PendingError().GetCode(), c.code);
    // 0: no errno node or other reason
    EXPECT_EQ(dir_->PendingError().GetReason().GetCode(), c.reasonCode);
  }
  struct stat st;
  // The mode from before the table must still be there; following the link would have left 0600 on
  // this file.
  ASSERT_EQ(stat(Path("file").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // the link's target is untouched

  EXPECT_EQ(dir_->OpenI(U("missing").c_str(), false), nullptr);
  // The error names the full native path, although the caller gave a name relative to the
  // directory.
  EXPECT_EQ(std::string(dir_->PendingError().GetAnsi("path")), Path("missing"));
}

TEST_F(PosixDir, SuccessResetsThePendingError) {
  // Provokes an error first, so that the empty one after CreateDir must come from the successful
  // call.
  dir_->Remove(U("missing").c_str());
  ASSERT_FALSE(dir_->PendingError().IsEmpty());
  dir_->CreateDir(U("d").c_str(), nullptr);
  EXPECT_TRUE(dir_->PendingError().IsEmpty());
  // The new name comes first and the existing one second. The hard link is made to the link "l"
  // itself and not to the directory it points at, so after the rename "h2" must still read back as
  // a link to "d".
  dir_->CreateSymLink(U("l").c_str(), U("d").c_str());
  dir_->CreateHardLink(U("h").c_str(), U("l").c_str());
  dir_->Rename(U("h").c_str(), U("h2").c_str());
  dir_->SetUnixPermissions(U("d").c_str(), 0700);
  EXPECT_TRUE(dir_->PendingError().IsEmpty());
  char target[16] = {};
  // readlink adds no terminator, so the returned length is checked together with the one
  // character.
  ASSERT_EQ(readlink(Path("h2").c_str(), target, sizeof target), 1);
  EXPECT_EQ(target[0], 'd');
  std::unique_ptr<i_dir::iterator> self(dir_->GetIterator(U("d").c_str()));
  ASSERT_NE(self, nullptr);
  // The mask drops the file type bits and leaves the permissions that were just set.
  EXPECT_EQ(self->GetUnixMode() & 0777, 0700u);
  EXPECT_EQ(self->GetType(), FILE_TYPE_DIRECTORY);
  dir_->RemoveDir(U("d").c_str());
  EXPECT_TRUE(dir_->PendingError().IsEmpty());
}

TEST_F(PosixDir, ListingSkipsDotEntries) {
  WriteFile("a", "12345");
  WriteFile(".hidden", "");
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  std::unique_ptr<i_dir::iterator> it(dir_->GetIterator());
  ASSERT_NE(it, nullptr);
  std::set<std::string> names;
  // The end of the listing is itself a failure, held by the iterator and not by the directory. The
  // loop therefore stops on a real error too, and the check for 0x40002 after it tells the two
  // apart.
  for (; !it->HoldsFailure(); it->Next()) {
    const std::string name = Narrow(it->GetName());
    // A set, because the system returns directory entries in no particular order.
    names.insert(name);
    EXPECT_EQ(it->IsHidden(), name[0] == '.');
    EXPECT_EQ(it->GetType(), name == "sub" ? FILE_TYPE_DIRECTORY : FILE_TYPE_REGULAR);
    if (name == "a") {
      EXPECT_EQ(it->GetSize(), 5u);
      std::unique_ptr<ri_file> f(dir_->OpenI(it.get(), false));
      ASSERT_NE(f, nullptr);
      std::unique_ptr<file_identifier> id(it->GetIdentifier());
      // The clone must work on its own: it compares equal to the original and finds the same entry
      // when handed back to GetIterator.
      std::unique_ptr<file_identifier> copy(id->Clone());
      EXPECT_EQ(dir_->CompareIdentifiers(id.get(), copy.get()), 0);
      std::unique_ptr<i_dir::iterator> again(dir_->GetIterator(copy.get()));
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(Narrow(again->GetName()), "a");
    }
  }
  EXPECT_EQ(it->PendingError().GetCode(), 0x40002u);
  EXPECT_EQ(names, (std::set<std::string>{"a", ".hidden", "sub"}));

  ASSERT_EQ(mkdir(Path("empty").c_str(), 0755), 0);
  std::unique_ptr<posix_dir> empty(dir_->OpenDir(U("empty").c_str()));
  std::unique_ptr<i_dir::iterator> none(empty->GetIterator());
  ASSERT_NE(none, nullptr);
  // An empty directory still yields an iterator, already at its end, whose name is an empty string
  // and not null.
  EXPECT_EQ(none->PendingError().GetCode(), 0x40002u);
  EXPECT_EQ(none->GetName()[0], 0);

  // Opening a directory does not check that it exists, so the error first appears when it is
  // listed.
  std::unique_ptr<posix_dir> missing(dir_->OpenDir(U("missing").c_str()));
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->GetIterator(), nullptr);
  EXPECT_EQ(missing->PendingError().GetCode(), 0x40011u);
}

TEST_F(PosixDir, NamesThatAreNotValidTextSurviveTheRoundTrip) {
  const std::string native =
      "f\xE9"
      "e";  // invalid in ASCII and in UTF-8
  WriteFile(native, "bytes");
  std::unique_ptr<i_dir::iterator> it(dir_->GetIterator());
  ASSERT_NE(it, nullptr);
  // Copied out of the iterator. The byte E9 cannot be decoded here and is carried as F800 + E9 =
  // F8E9, which OpenI must turn back into the same byte to find the file.
  const Common::UString name = it->GetName();
  EXPECT_EQ(name, (Common::UString{'f', 0xF8E9, 'e'}));
  std::unique_ptr<ri_file> f(dir_->OpenI(name.c_str(), false));
  ASSERT_NE(f, nullptr);
  char buffer[5];
  f->Read(buffer, 5);
  EXPECT_EQ(std::string(buffer, 5), "bytes");
}

TEST_F(PosixDir, LinkTargetIsTheTextAsWritten) {
  // Nothing named "target" exists, so the answer has to be the stored text and cannot come from
  // following the link.
  ASSERT_EQ(symlink("target", Path("l").c_str()), 0);
  std::unique_ptr<i_dir::iterator> self(dir_->GetIterator(U("l").c_str()));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->GetType(), FILE_TYPE_SYMLINK);
  EXPECT_EQ(Narrow(self->GetLinkTarget()), "target");
  // With the link gone, a second lookup would fail; the same answer again shows that the iterator
  // kept the text.
  ASSERT_EQ(unlink(Path("l").c_str()), 0);
  EXPECT_EQ(Narrow(self->GetLinkTarget()), "target");  // read once
  WriteFile("plain", "");
  std::unique_ptr<i_dir::iterator> plain(dir_->GetIterator(U("plain").c_str()));
  // Null, not an empty string, marks an entry that is no link.
  EXPECT_EQ(plain->GetLinkTarget(), nullptr);
}

TEST(TheIdentifier, EmptyOnesShareOneBlock) {
  // An identifier without names needs no storage of its own, and cloning it leads to the same
  // static block. One name is enough to need a separate block, in which the missing native name
  // still reads as null.
  the_identifier empty(nullptr, nullptr, 0);
  EXPECT_TRUE(empty.IsStaticEmpty());
  std::unique_ptr<file_identifier> copy(empty.Clone());
  EXPECT_TRUE(static_cast<the_identifier*>(copy.get())->IsStaticEmpty());
  const Common::UString name = U("n");
  the_identifier named(name.c_str(), nullptr, 0);
  EXPECT_FALSE(named.IsStaticEmpty());
  EXPECT_EQ(named.NativeName(), nullptr);
  EXPECT_EQ(Narrow(named.Name()), "n");
}

TEST(PosixDirPaths, CompareDirAndGetDirPath) {
  // The result is 0 for the same directory, 1 when the first contains the second, and 2 otherwise,
  // also when the second is the parent. "/a" does not contain "/ab", so a matching prefix counts
  // only up to a separator; a trailing slash as in "/a/" makes no difference.
  const struct {
    const char* a;
    const char* b;
    int result;
  } compare[] = {{"/a", "/a/b", 1}, {"/a/b", "/a", 2}, {"/a", "/ab", 2},
                 {"/a", "/a", 0},   {"/", "/tmp", 1},  {"/a/", "/a/b", 1}};
  for (const auto& c : compare) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    posix_dir a(c.a), b(c.b);
    EXPECT_EQ(a.CompareDir(&b), c.result);
  }
  posix_dir a("/a");
  EXPECT_EQ(a.CompareDir(&a), 0);
  EXPECT_EQ(a.CompareDir(nullptr), 2);

  // The shown path ends in one separator; the root already has it and gets no second.
  const struct {
    const char* path;
    const char* shown;
  } paths[] = {{"/", "/"}, {"/tmp", "/tmp/"}, {"/a/b", "/a/b/"}};
  for (const auto& p : paths) {
    posix_dir d(p.path);
    EXPECT_EQ(Narrow(d.GetDirPath()), p.shown);
  }
  posix_dir root("/");
  std::unique_ptr<rio_dir> tmp(root.OpenSpecialDir(SPECIAL_DIR_TMP));
  ASSERT_NE(tmp, nullptr);
  EXPECT_EQ(Narrow(tmp->GetDirPath()), "/tmp/");
  EXPECT_EQ(root.GetCapabilities(), 131u);
  EXPECT_TRUE(root.IsCaseSensitive());
  EXPECT_EQ(root.GetSeparator(), '/');
  EXPECT_FALSE(root.IsSeparator('\\'));
  const unsigned short* rel = nullptr;
  // Kept in a local because rel points into it.
  const Common::UString nested = U("x/y/z");
  rel = nested.c_str();
  // Splits at the last separator: the returned directory stands for "/x/y", and rel is moved on to
  // the remaining "z".
  std::unique_ptr<posix_dir> parent(root.OpenParentDir(&rel));
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->GetNativePath(), "/x/y");
  EXPECT_EQ(Narrow(rel), "z");
}

TEST(PosixDirPaths, FileSystemRequests) {
  posix_dir tmp("/tmp");
  posix_gfst_request type = {FileRequestCode("GFST"), {}};
  tmp.IOCTL(&type);
  EXPECT_NE(type.type[0], 0);
  // The file system type must come back without lower-case ASCII letters.
  for (unsigned short* p = type.type; *p; ++p) EXPECT_FALSE(*p >= 'a' && *p <= 'z');

  // The path does not exist, yet the request succeeds with the device of "/tmp", the part that
  // does. The path it returns is still the full one that was asked for.
  posix_dir deep("/tmp/no/such/dir");
  posix_gsyp_request device = {FileRequestCode("GSYP"), 0, 0, nullptr, 0, 0};
  deep.IOCTL(&device);
  EXPECT_TRUE(deep.PendingError().IsEmpty());
  struct stat st;
  ASSERT_EQ(stat("/tmp", &st), 0);
  EXPECT_EQ(device.major, major(st.st_dev));
  EXPECT_EQ(device.minor, minor(st.st_dev));
  EXPECT_EQ(Narrow(device.path), "/tmp/no/such/dir/");

  uint64_t total = 0, free = 0, available = 0;
  tmp.GetDriveSize(total, free, available);
  EXPECT_GT(total, 0u);
  // Free space is compared with the total alone, as the actual numbers depend on the machine.
  EXPECT_GE(total, free);
}

// The working directory is told once per process, so each case runs in a child.
void OpenCurrentDirDeep(const std::string& root) {
  // Deeper than one 4096-byte buffer; built relative, since such paths are
  // too long for the path calls themselves.
  if (chdir(root.c_str()) != 0) _exit(3);
  std::string expected = root;
  // Short enough for the usual limit of 255 bytes per name; each level adds 201 characters with
  // its slash, so the loop passes 4096 long before it stops at 5000.
  const std::string part(200, 'd');
  while (expected.size() < 5000) {
    if (mkdir(part.c_str(), 0755) != 0 || chdir(part.c_str()) != 0) _exit(4);
    expected += "/" + part;
  }
  std::unique_ptr<posix_dir> cwd(OpenCurrentDir());
  // The exit code tells the parent which step failed: 3 for entering the root, 4 for building the
  // tree, 5 for a wrong path.
  _exit(cwd->GetNativePath() == expected ? 0 : 5);
}

// Linux lets a process remove its own working directory, which then has no path. The object must
// still be returned, but opening, listing and creating through it must fail with an error instead
// of falling back to some other directory.
void OpenCurrentDirRemoved(const std::string& where) {
  if (chdir(where.c_str()) != 0 || rmdir(where.c_str()) != 0) _exit(3);
  std::unique_ptr<posix_dir> cwd(OpenCurrentDir());
  // Names must not resolve under "/" or anywhere else.
  if (cwd->OpenI(U("etc/passwd").c_str(), true) != nullptr) _exit(5);
  if (cwd->PendingError().GetCode() != 0x40007) _exit(6);
  if (cwd->GetIterator() != nullptr || cwd->PendingError().GetCode() != 0x40007) _exit(7);
  if (cwd->Create(U("x").c_str(), true, nullptr) != nullptr) _exit(8);
  _exit(0);
}

TEST_F(PosixDir, OpenCurrentDirGrowsItsBufferAndFailsWithoutAPath) {
  EXPECT_EXIT(OpenCurrentDirDeep(root_), testing::ExitedWithCode(0), "");
  ASSERT_EQ(mkdir(Path("gone").c_str(), 0755), 0);
  // The child removes the directory made above, and its change of working directory does not reach
  // the parent.
  EXPECT_EXIT(OpenCurrentDirRemoved(Path("gone")), testing::ExitedWithCode(0), "");
}

}  // namespace

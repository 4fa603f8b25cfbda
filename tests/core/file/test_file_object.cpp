// Pending errors, the errno map of MakePosixFileError, the path-carrying
// nodes, and the reporting defaults of the file and directory interfaces.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/include/file/dir.h"

namespace {

// Cuts each 16-bit unit down to one char, so it fits only ASCII texts such as the messages and
// paths compared here.
std::string Narrow(const Common::UString& s) { return std::string(s.begin(), s.end()); }

// A file over a fixed buffer; `limit` caps what one Write accepts.
class BufferFile : public rio_file {
 public:
  std::string data;
  // Moved by Read and the seeks alone; Write appends at the end of data and leaves it where it is.
  uint64_t position = 0;
  uint64_t limit = ~0ull;

  // Delivers what is left when less than size remains: with 10 bytes of data and position 0, a
  // request for 16 sets count to 10 and reports no error. Turning that into an error is left to
  // the inherited form without a count. The position must not lie past the end of data, since the
  // subtraction is unsigned.
  void Read(void* buffer, uint64_t size, uint64_t& count) override {
    count = 0;
    if (HoldsFailure()) return;
    count = std::min<uint64_t>(size, data.size() - position);
    std::memcpy(buffer, data.data() + position, count);
    position += count;
  }
  // A short count is the sole sign that limit was hit; no error is set here, so the tests can see
  // what the inherited exact Write makes of it.
  void Write(const void* bytes, uint64_t size, uint64_t& count) override {
    count = 0;
    if (HoldsFailure()) return;
    count = std::min(size, limit);
    data.append(static_cast<const char*>(bytes), count);
  }
  uint64_t Seek(uint64_t p) override { return position = p; }
  // A negative offset is converted to unsigned and wraps, which still gives the right lower
  // position.
  uint64_t SeekCurrent(int64_t d) override { return position += d; }
  uint64_t SeekEnd(int64_t d) override { return position = data.size() + d; }
  void Truncate(uint64_t n) override { data.resize(n); }
  using i_file::Read;
  using o_file::Write;
};

// Only the abstract operations, so that every default shows.
class BareDir : public rio_dir {
 public:
  // The null results here come without a pending error, so an error a test finds on the directory
  // was set by an inherited default.
  ri_file* OpenI(const unsigned short*, bool) override { return nullptr; }
  ri_file* OpenI(iterator*, bool) override { return nullptr; }
  ri_file* OpenI(const file_identifier*, bool) override { return nullptr; }
  // Returns a real object because the inherited Duplicate is built on this call; the caller owns
  // it.
  rio_dir* OpenDir(const unsigned short*) override { return new BareDir; }
  rio_dir* OpenDir(iterator*) override { return nullptr; }
  rio_dir* OpenDir(const file_identifier*) override { return nullptr; }
  rio_dir* OpenParentDir(const unsigned short**) override { return nullptr; }
  iterator* GetIterator() override { return nullptr; }
  iterator* GetIterator(const unsigned short*) override { return nullptr; }
  iterator* GetIterator(const file_identifier*) override { return nullptr; }
  iterator* GetSelfIterator() override { return nullptr; }
  uint8_t CompareDir(const i_dir*) override { return 2; }
  int CompareIdentifiers(const file_identifier*, const file_identifier*) override { return 0; }
  ro_file* OpenO(const unsigned short*, bool) override { return nullptr; }
  ro_file* OpenO(iterator*, bool) override { return nullptr; }
  ro_file* OpenO(const file_identifier*, bool) override { return nullptr; }
  rio_file* OpenIO(const unsigned short*, bool) override { return nullptr; }
  rio_file* OpenIO(iterator*, bool) override { return nullptr; }
  rio_file* OpenIO(const file_identifier*, bool) override { return nullptr; }
  rio_file* Create(const unsigned short*, bool, const access_rights*) override { return nullptr; }
  void Remove(const unsigned short*) override {}
  void Rename(const unsigned short*, const unsigned short*) override {}
  void CreateDir(const unsigned short*, const access_rights*) override {}
  void RemoveDir(const unsigned short*) override {}
};

// Simulates a failed copy, which drives ResolveSymLinks into its out-of-memory answer.
class NoCloneId : public file_identifier {
 public:
  file_identifier* Clone() const override { return nullptr; }
};

// The caller's own text, expected back whenever the errno has no text of its own in the map.
const unsigned short kText[] = {'c', 'a', 'l', 'l', 'e', 'r', 0};

struct ErrnoCase {
  int err;
  // What the caller passes in; 0 means it has no code of its own.
  uint32_t code;
  uint32_t expectedCode;
  const char* expectedText;  // null: the caller's
};

// A mapped errno replaces both the caller's code and text, while EIO and 0 leave them alone. The
// lock code is special: EACCES, EPERM and ETXTBSY become 0x40014 for opening or reading, but stay
// 0x40017 with the caller's text for FILE_ERROR_LOCK. The last row shows that a mapped errno
// supplies the code even if the caller gave 0.
TEST(MakePosixFileError, MapsErrnoOntoCodeAndText) {
  const std::vector<ErrnoCase> cases = {
      {EPERM, FILE_ERROR_OPEN, 0x40014, "Access to the file is denied."},
      {EACCES, FILE_ERROR_OPEN, 0x40014, "Access to the file is denied."},
      {ETXTBSY, FILE_ERROR_READ, 0x40014, "Access to the file is denied."},
      {EACCES, FILE_ERROR_LOCK, 0x40017, nullptr},
      {EPERM, FILE_ERROR_LOCK, 0x40017, nullptr},
      {ETXTBSY, FILE_ERROR_LOCK, 0x40017, nullptr},
      {ENOENT, FILE_ERROR_OPEN, 0x40011, "The specified file does not exist."},
      {ENOMEM, FILE_ERROR_READ, 0x40006, "Not enough memory to complete the operation."},
      {EBUSY, FILE_ERROR_READ, 0x4000b, "The drive is not ready."},
      {ENODEV, FILE_ERROR_READ, 0x4000b, "The drive is not ready."},
      {ENOMEDIUM, FILE_ERROR_READ, 0x4000b, "The drive is not ready."},
      {EEXIST, FILE_ERROR_CREATE, 0x40013, "The file (folder) already exists."},
      {ENOSPC, FILE_ERROR_WRITE, 0x40004, "The disk is full."},
      {EROFS, FILE_ERROR_WRITE, 0x4000c, "The file is read-only."},
      {EOPNOTSUPP, FILE_ERROR_READ, 0x4000e, "The operation is not supported."},
      {EAGAIN, FILE_ERROR_LOCK, 0x40017, nullptr},
      {EIO, FILE_ERROR_READ, 0x40001, nullptr},
      {0, FILE_ERROR_READ, 0x40001, nullptr},
      {ENOENT, 0, 0x40011, "The specified file does not exist."},
  };
  for (const ErrnoCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "errno " << c.err << " code 0x" << std::hex << c.code);
    // The errno is an unseen input of MakePosixFileError, so it is set directly before the call;
    // building the trace message above could change it.
    errno = c.err;
    Common::Error e = MakePosixFileError(c.code, kText, nullptr, nullptr, DORNICK_ERROR_HERE);
    EXPECT_EQ(e.GetCode(), c.expectedCode);
    EXPECT_EQ(Narrow(e.GetText()), c.expectedText ? c.expectedText : "caller");
    // The original errno is kept one level down, so a row such as EBUSY, which shares 0x4000b with
    // ENODEV, can still be told apart. The chain ends at that node.
    Common::Error reason = e.GetReason();
    EXPECT_EQ(reason.GetCode(), Common::kErrnoErrorCode);
    EXPECT_EQ(reason.GetNumber("code"), c.err);
    EXPECT_TRUE(reason.GetReason().IsEmpty());
  }
}

// With neither a caller's code nor a mapping there is nothing for a file node to say, so the errno
// node itself becomes the head, even though a text and a path were passed.
TEST(MakePosixFileError, UnmappedErrnoWithoutCodeIsTheErrnoNodeAlone) {
  for (int err : {EAGAIN, 0}) {
    errno = err;
    Common::Error e = MakePosixFileError(0, kText, "/p", nullptr, DORNICK_ERROR_HERE);
    EXPECT_EQ(e.GetCode(), Common::kErrnoErrorCode);
    EXPECT_EQ(e.GetNumber("code"), err);
    EXPECT_TRUE(e.GetReason().IsEmpty());
  }
}

// One path is stored as "path", two as "path1" and "path2"; the names of the other form are absent
// and read as null.
TEST(MakePosixFileError, PathNodes) {
  std::string path = "/tmp/a file";
  errno = EIO;
  Common::Error one = MakePosixFileError(FILE_ERROR_READ, kText, path.c_str(), nullptr, DORNICK_ERROR_HERE);
  path = "changed";  // the node keeps its own copy
  EXPECT_STREQ(one.GetAnsi("path"), "/tmp/a file");
  EXPECT_STREQ(one.GetFieldNames(), "path,$module");
  EXPECT_STREQ(one.GetAnsi("$module"), Common::kErrorModuleName);
  EXPECT_EQ(one.GetAnsi("path1"), nullptr);
  // Asking for a field as the wrong type is not an error: the narrow string reads as 0 as a number
  // and as null as a wide string.
  EXPECT_EQ(one.GetNumber("path"), 0);
  EXPECT_EQ(one.GetWide("path"), nullptr);
  EXPECT_EQ(Narrow(one.GetText()), "caller");

  errno = ENOENT;
  Common::Error two = MakePosixFileError(FILE_ERROR_RENAME, kText, "/from", "/to", DORNICK_ERROR_HERE);
  EXPECT_EQ(two.GetCode(), 0x40011u);
  EXPECT_STREQ(two.GetAnsi("path1"), "/from");
  EXPECT_STREQ(two.GetAnsi("path2"), "/to");
  EXPECT_EQ(two.GetAnsi("path"), nullptr);
  EXPECT_STREQ(two.GetFieldNames(), "path1,path2,$module");
  EXPECT_EQ(Narrow(two.GetText()), "The specified file does not exist.");
  EXPECT_EQ(two.GetReason().GetNumber("code"), ENOENT);

  // A clone (made when a shared head gets a new reason) keeps its paths.
  Common::Error shared = two;
  shared.AddReason(Common::Error());
  EXPECT_STREQ(shared.GetAnsi("path2"), "/to");
  // The new reason went to a head of shared's own, so two still leads to its ENOENT node.
  EXPECT_EQ(two.GetReason().GetNumber("code"), ENOENT);
}

struct DefaultCase {
  // Doubles as the trace text and as the function name expected in the error's location.
  const char* label;
  const char* file;
  // Gets both objects but works on one; onFile tells the loop which of them should hold the error.
  std::function<void(BufferFile&, BareDir&)> call;
  bool onFile;            // else on the directory
  bool skipsWhenFailing;  // does nothing while a failure is pending
};

// Runs each row twice, first on fresh objects and then with an earlier error pending. The file
// defaults leave the earlier error in place, whereas the directory defaults replace it with their
// own.
TEST(FileObjectDefaults, ReportNotSupportedWithTheirLabels) {
  // Declared ahead of the table because the lambdas hold references to these and run later, in the
  // loop.
  uint64_t a, b, z;
  unsigned short label[4] = {'x', 'x', 0, 0};
  const unsigned short name[] = {'n', 0};
  const std::vector<DefaultCase> cases = {
      {"IOCTL", "core/common/file_object",
       [](BufferFile& f, BareDir&) {
         file_request r{1};
         f.IOCTL(&r);
       },
       true, true},
      {"Unlock", "core/include/file/file", [](BufferFile& f, BareDir&) { f.Unlock(0, 0); }, true, true},
      {"LockShared", "core/include/file/file", [](BufferFile& f, BareDir&) { f.LockShared(0, 0, false); }, true, true},
      {"LockExclusive", "core/include/file/file", [](BufferFile& f, BareDir&) { f.LockExclusive(0, 0, true); }, true,
       true},
      {"OpenSpecialDir", "core/include/file/dir",
       [](BufferFile&, BareDir& d) { EXPECT_EQ(d.OpenSpecialDir(149), nullptr); }, false, false},
      {"GetDriveSize", "core/file/dir",
       [&](BufferFile&, BareDir& d) {
         // Starting from 7 proves that the default clears the three sizes although it also reports
         // an error.
         a = b = z = 7;
         d.GetDriveSize(a, b, z);
         EXPECT_EQ(a + b + z, 0u);
       },
       false, false},
      {"GetVolumeLabel", "core/file/dir",
       [&](BufferFile&, BareDir& d) {
         // Set again on each run, since the previous one left a 0 here. A length of 0 must not
         // touch the buffer, while a length of 4 has room for the terminator and gets an empty
         // label.
         label[0] = 'x';
         d.GetVolumeLabel(label, 0);
         EXPECT_EQ(label[0], 'x');
         d.GetVolumeLabel(label, 4);
         EXPECT_EQ(label[0], 0);
       },
       false, false},
      {"IOCTL", "core/include/file/dir",
       [](BufferFile&, BareDir& d) {
         file_request r{1};
         // The cast picks the IOCTL of the i_dir base; the next row does the same through o_dir,
         // so both defaults are covered.
         static_cast<i_dir&>(d).IOCTL(&r);
       },
       false, false},
      {"IOCTL", "core/include/file/dir",
       [](BufferFile&, BareDir& d) {
         file_request r{1};
         static_cast<o_dir&>(d).IOCTL(&r);
       },
       false, false},
      {"EnableNotification", "core/include/file/dir", [](BufferFile&, BareDir& d) { d.EnableNotification(nullptr); },
       false, false},
      {"CreateHardLink", "core/include/file/dir", [&](BufferFile&, BareDir& d) { d.CreateHardLink(name, name); }, false,
       false},
      {"CreateSymLink", "core/include/file/dir", [&](BufferFile&, BareDir& d) { d.CreateSymLink(name, name); }, false,
       false},
      {"SetAccessRights", "core/include/file/dir",
       [&](BufferFile&, BareDir& d) {
         access_rights r{0, 0644};
         d.SetAccessRights(name, &r);
       },
       false, false},
      {"SetDOSAttributes", "core/include/file/dir", [&](BufferFile&, BareDir& d) { d.SetDOSAttributes(name, 1); },
       false, false},
      {"SetUnixPermissions", "core/include/file/dir",
       [&](BufferFile&, BareDir& d) { d.SetUnixPermissions(name, 0644); }, false, false},
      {"SetUnixOwner", "core/include/file/dir", [&](BufferFile&, BareDir& d) { d.SetUnixOwner(name, 0, 0); }, false,
       false},
      {"CreateDeviceNode", "core/include/file/dir",
       [&](BufferFile&, BareDir& d) { d.CreateDeviceNode(name, 3, 0644, 0, 0); }, false, false},
  };
  // Its code differs from 0x4000e, so the second run can tell a kept error from a replaced one.
  const Common::Error earlier(FILE_ERROR_SEEK, "earlier", DORNICK_ERROR_HERE);
  for (const DefaultCase& c : cases) {
    SCOPED_TRACE(c.label);
    BufferFile f;
    BareDir d;
    // Both arms need the cast, because the two classes share no type the conditional operator
    // would find by itself.
    file_object& target = c.onFile ? static_cast<file_object&>(f) : static_cast<file_object&>(d);
    c.call(f, d);
    const Common::Error& e = target.PendingError();
    EXPECT_EQ(e.GetCode(), 0x4000eu);
    EXPECT_EQ(Narrow(e.GetText()), "The operation is not supported.");
    EXPECT_STREQ(e.GetLocation().function, c.label);
    EXPECT_STREQ(e.GetLocation().file, c.file);

    target.SetPendingError(earlier);
    c.call(f, d);
    EXPECT_EQ(target.PendingError().GetCode(), c.skipsWhenFailing ? FILE_ERROR_SEEK : 0x4000eu);
  }
}

// These defaults answer without an error, apart from ResolveSymLinks at the end.
TEST(FileObjectDefaults, FixedAnswers) {
  BareDir d;
  EXPECT_EQ(d.GetCapabilities(), 137u);
  EXPECT_TRUE(d.IsSeparator('/'));
  // Both slashes are accepted when parsing a name, though GetSeparator offers just the backslash.
  EXPECT_TRUE(d.IsSeparator('\\'));
  EXPECT_FALSE(d.IsSeparator(':'));
  EXPECT_EQ(d.GetSeparator(), '\\');
  EXPECT_FALSE(d.IsCaseSensitive());
  EXPECT_EQ(d.GetDirPath(), nullptr);
  i_dir& plain = d;
  i_dir* copy = plain.Duplicate();  // rio_dir: OpenDir(".")
  EXPECT_NE(copy, nullptr);
  delete copy;
  EXPECT_TRUE(d.PendingError().IsEmpty());

  NoCloneId id;
  // The null from Clone is reported as 0x40006, the same code ENOMEM gets, and neither half of the
  // pair is filled.
  auto [dir, clone] = d.ResolveSymLinks(&id);
  EXPECT_EQ(dir, nullptr);
  EXPECT_EQ(clone, nullptr);
  EXPECT_EQ(d.PendingError().GetCode(), 0x40006u);
  EXPECT_STREQ(d.PendingError().GetLocation().function, "ResolveSymLinks");
}

TEST(ExactReadWrite, ShortCountsBecomeErrors) {
  BufferFile f;
  f.data = "0123456789";
  char buffer[16] = {};
  // The exact form wants all 16 bytes. The 10 that exist still reach the buffer before the
  // end-of-file error is set.
  f.Read(buffer, 16);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  EXPECT_EQ(f.PendingError().GetCode(), 0x40002u);
  EXPECT_EQ(Narrow(f.PendingError().GetText()), "The end of the file has been reached.");
  EXPECT_STREQ(f.PendingError().GetLocation().function, "Read");
  EXPECT_STREQ(f.PendingError().GetLocation().file, "core/include/file/file");

  // A pending failure: nothing is read and the error stays.
  const Common::Error earlier(FILE_ERROR_SEEK, "earlier", DORNICK_ERROR_HERE);
  // Replaces the end-of-file error left by the read above.
  f.SetPendingError(earlier);
  uint64_t count = 99;
  f.Read(buffer, 4, count);
  EXPECT_EQ(count, 0u);
  // The inner read yields 0 of 4 bytes, yet this must not be turned into an end-of-file error over
  // the earlier one.
  f.Read(buffer, 4);
  EXPECT_EQ(f.PendingError().GetCode(), FILE_ERROR_SEEK);

  // Hands over the error and clears it, which lets the following operations run again.
  Common::Error taken = TakeFileError(f);
  EXPECT_EQ(taken.GetCode(), FILE_ERROR_SEEK);
  EXPECT_TRUE(f.PendingError().IsEmpty());

  // The first read left the position at 10, the end of data, so without this the next one would
  // come up short.
  f.Rewind();
  f.Read(buffer, 10);
  EXPECT_TRUE(f.PendingError().IsEmpty());

  // Of the six bytes below three are accepted, which the exact form reports as a full disk.
  f.limit = 3;
  f.Write("abcdef", 6);
  EXPECT_EQ(f.PendingError().GetCode(), 0x40004u);
  EXPECT_EQ(Narrow(f.PendingError().GetText()), "The disk is full.");
  EXPECT_STREQ(f.PendingError().GetLocation().function, "Write");
  // Had the error stayed pending, the next Write would do nothing and the final check would fail.
  static_cast<void>(TakeFileError(f));
  f.Write("ab", 2);
  EXPECT_TRUE(f.PendingError().IsEmpty());
}

// BufferFile has no Size of its own, so this runs the inherited one. It must report 100 and leave
// the position at 40, not at the end.
TEST(RandomAccessDefaults, SizeKeepsThePosition) {
  BufferFile f;
  f.data = std::string(100, 'x');
  f.Seek(40);
  EXPECT_EQ(f.Size(), 100u);
  EXPECT_EQ(f.position, 40u);
}

TEST(ThrowError, ThrowsASharedCopy) {
  const Common::Error e(FILE_ERROR_OPEN, "x", DORNICK_ERROR_HERE);
  try {
    ThrowError(e);
    FAIL();
  } catch (const Common::Error& caught) {
    // Equal info pointers mean that the thrown object refers to the same error data and not to a
    // rebuilt copy.
    EXPECT_EQ(caught.GetInfo(), e.GetInfo());
  }
}

}  // namespace

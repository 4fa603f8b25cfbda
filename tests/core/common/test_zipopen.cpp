// The zip-open interface, its file wrapper and the localized lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/language.h"
#include "core/common/localized_resource.h"
#include "core/common/zipopen.h"
#include "core/file/zipfile.h"
#include "tests/core/file/zip_fixture.h"

namespace {

// Replaces the process-wide language list under its own mutex. The list outlasts the test, so each
// test that depends on it sets it first.
void SetLanguages(std::vector<std::string> list) {
  LanguageState& state = GetLanguageState();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  state.languages = std::move(list);
}

// Closes the archive at scope end, also when opening gave null, which ZipCloseArchive accepts.
// Tests declare it before their entry wrappers, so the entries are destroyed first.
struct Archive {
  explicit Archive(const std::string& bytes) : zip(OpenZipArchive(new BufferFile(bytes))) {}
  ~Archive() { ZipCloseArchive(zip); }
  zip_file_impl* zip;
};

// Reads until a call yields 0 bytes. With full reads, 3000 bytes in pieces of 700 come as four of
// 700, one of 200 and a final 0. A held failure also yields 0, so callers look at PendingError to
// tell it from the end. A piece of 0 would return nothing at once.
std::string ReadAll(si_file& file, uint64_t piece) {
  std::string out, buffer(piece, '\0');
  uint64_t count = 0;
  do {
    file.Read(buffer.data(), piece, count);
    out.append(buffer.data(), count);
  } while (count > 0);
  return out;
}

TEST(ZipOpen, NullHandles) {
  EXPECT_EQ(nullptr, ZipOpenFile(nullptr, "a", nullptr));
  ZipCloseFile(nullptr);
  ZipCloseArchive(nullptr);
  uint64_t size = 0;
  uint32_t count = 0, blob = 0;
  EXPECT_FALSE(ZipGetFileSize(nullptr, size));
  EXPECT_FALSE(ZipReadFile(nullptr, nullptr, 1, count));
  EXPECT_EQ(nullptr, ZipGetFileError(nullptr, blob));
  EXPECT_EQ(nullptr, CreateSIFileWrapper(nullptr));
}

TEST(ZipOpen, WrapperCarriesTheEntrysErrors) {
  ZipLayout layout;
  const std::string data = Compressible(3000);
  std::string bytes = BuildZip({{"bad.txt", data, 8}, {"good.txt", data, 8}}, 0, &layout);
  // Offsets 14 and 16 are the CRC-32 fields of the local and central headers. Both get the same
  // wrong value, so the headers agree with each other and only the data contradicts them.
  Set32(bytes, layout.local[0] + 14, 99);
  Set32(bytes, layout.central[0] + 16, 99);
  Archive archive(bytes);
  ASSERT_TRUE(archive.zip);

  // A damaged entry gives every byte, then the reader's own 0x4000d.
  std::unique_ptr<si_file> bad(CreateSIFileWrapper(ZipOpenFile(archive.zip, "bad.txt", "en")));
  ASSERT_TRUE(bad);
  EXPECT_EQ(3000u, bad->Size());
  EXPECT_TRUE(ReadAll(*bad, 700) == data);
  EXPECT_EQ(0x4000du, bad->PendingError().GetCode());
  EXPECT_EQ(std::string("core/file/zipfile"), bad->PendingError().GetLocation().file);

  // Rewind is refused with the entry's 0x4000e; reads stop until it is taken.
  std::unique_ptr<si_file> good(CreateSIFileWrapper(ZipOpenFile(archive.zip, "good.txt", "en")));
  char c[8];
  uint64_t count = 0;
  good->Read(c, 5, count);
  good->Rewind();
  EXPECT_EQ(0x4000eu, good->PendingError().GetCode());
  // count still holds 5 from the first read, so the 0 checked next shows that the refused read
  // wrote it.
  good->Read(c, 5, count);
  EXPECT_EQ(0u, count);
  // Taking the error clears it. The refused Rewind did not move the position, so reading goes on
  // at byte 5.
  static_cast<void>(TakeFileError(*good));
  EXPECT_TRUE(ReadAll(*good, 4096) == data.substr(5));
  EXPECT_EQ(0u, good->PendingError().GetCode());

  // The blob empties the handle.
  si_file* handle = ZipOpenFile(archive.zip, "good.txt", "en");
  handle->Rewind();
  uint32_t size = 0;
  // The caller owns the returned array. The error moves into it, which is why the handle holds no
  // failure afterwards yet still has to be closed.
  std::unique_ptr<uint8_t[]> blob(ZipGetFileError(handle, size));
  ASSERT_TRUE(blob);
  const Common::Error carried = Common::DeserializeErrorChain(blob.get(), size);
  EXPECT_EQ(0x4000eu, carried.GetCode());
  EXPECT_EQ(std::string("core/file/zipfile"), carried.GetLocation().file);
  EXPECT_FALSE(handle->HoldsFailure());
  ZipCloseFile(handle);
}

TEST(ZipOpen, LocalizedLookups) {
  Archive archive(BuildZip({{"resource.xml", "root", 8},
                            {"de/resource.xml", "german", 8},
                            {"caf\xc3\xa9.txt", "utf8", 0},
                            {"empty", "", 0}}));
  // Each row gives the language list, the content expected and the language reported. With fr
  // before de, the missing fr folder is passed over and de/resource.xml is found; with fr alone
  // the search ends at the root entry, which is reported as en.
  const struct {
    std::vector<std::string> list;
    const char* data;
    const char* language;
  } table[] = {
      {{"de", "en"}, "german", "de"},
      {{"fr", "de"}, "german", "de"},
      {{"fr"}, "root", "en"},
      {{"xx"}, "root", "en"},  // a code without a folder
  };
  for (const auto& t : table) {
    SetLanguages(t.list);
    char language[16] = "?";
    std::unique_ptr<si_file> entry(
        CreateSIFileWrapper(FindLocalizedResource(archive.zip, "resource.xml", language, sizeof language)));
    ASSERT_TRUE(entry);
    EXPECT_EQ(t.data, ReadAll(*entry, 100));
    EXPECT_STREQ(t.language, language);
  }
  SetLanguages({"de"});
  // Room for one character and the terminator, so "de" is cut to "d" and not written past the end.
  char small[2] = "?";
  ZipFindFileLanguage(archive.zip, "resource.xml", small, sizeof small);
  EXPECT_STREQ("d", small);
  char untouched[4] = "xy";
  ZipFindFileLanguage(nullptr, "resource.xml", untouched, sizeof untouched);
  EXPECT_STREQ("xy", untouched);

  EXPECT_EQ(nullptr, OpenLocalizedResource(archive.zip, "resource.xml", ""));
  EXPECT_EQ(nullptr, ZipOpenFile(archive.zip, "missing", nullptr));
  // Requests are decoded from UTF-8, names widened byte by byte.
  EXPECT_EQ(nullptr, ZipOpenFile(archive.zip, "caf\xc3\xa9.txt", "en"));
  // The request's two bytes c3 a9 decode to the single unit 00e9, while the stored name holds the
  // two units 00c3 and 00a9, so they differ. The failed lookup leaves its error on the archive,
  // not on an entry.
  EXPECT_EQ(0x40002u, archive.zip->PendingError().GetCode());
}

TEST(ZipOpen, ReadLocalizedResourceNeedsAnIntactEntry) {
  ZipLayout layout;
  std::string bytes = BuildZip({{"ok", "payload", 8}, {"empty", "", 0}, {"bad", "payload", 0}}, 0, &layout);
  // Wrong CRC in both headers of the third entry; its stored bytes stay readable, but the whole
  // read must still fail.
  Set32(bytes, layout.local[2] + 14, 5);
  Set32(bytes, layout.central[2] + 16, 5);
  Archive archive(bytes);
  SetLanguages({"en"});
  uint32_t size = 0;
  // The limit is inclusive: "payload" has 7 bytes, so 7 lets it through and 6 below does not.
  std::unique_ptr<uint8_t[]> ok(ReadLocalizedResource(archive.zip, "ok", nullptr, &size, 7));
  ASSERT_TRUE(ok);
  EXPECT_EQ("payload", std::string(reinterpret_cast<char*>(ok.get()), size));
  // A marker value: every failing call below must leave size alone, which the last check confirms.
  // An entry that exists but is empty counts as a failure here too.
  size = 77;
  EXPECT_EQ(nullptr, ReadLocalizedResource(archive.zip, "ok", nullptr, &size, 6)) << "larger than the limit";
  EXPECT_EQ(nullptr, ReadLocalizedResource(archive.zip, "empty", nullptr, &size, 100));
  EXPECT_EQ(nullptr, ReadLocalizedResource(archive.zip, "bad", nullptr, &size, 100));
  EXPECT_EQ(nullptr, ReadLocalizedResource(archive.zip, "missing", "en", &size, 100));
  EXPECT_EQ(nullptr, ReadLocalizedResource(nullptr, "ok", nullptr, &size, 100));
  EXPECT_EQ(77u, size);
}

// A small deflated entry that claims 4 GiB: the claim meets the caller's
// limit before anything is allocated or inflated.
TEST(ZipOpen, ReadLocalizedResourceHoldsTheClaimedSizeToTheLimit) {
  ZipLayout layout;
  std::string bytes = BuildZip({{"bomb", std::string(1 << 20, '\0'), 8}}, 0, &layout);
  // Offsets 22 and 24 hold the uncompressed size in the local and central headers. The claim stays
  // below 0xffffffff, which ZIP reserves to point to a Zip64 size, so it is taken as a plain
  // 32-bit number. It far exceeds the 64 MiB limit passed below, though the real content is 1 MiB.
  for (size_t at : {layout.local[0] + 22, layout.central[0] + 24}) Set32(bytes, at, 0xfffffff0);
  Archive archive(bytes);
  SetLanguages({"en"});
  uint32_t size = 0;
  EXPECT_EQ(nullptr, ReadLocalizedResource(archive.zip, "bomb", nullptr, &size, 64u << 20));
  EXPECT_EQ(nullptr, ReadLocalizedResource(archive.zip, "bomb", "en", &size, 64u << 20));
}

}  // namespace

// The zip reader over archives built in memory and ELF files made by objcopy.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "core/file/zipfile.h"
#include "tests/core/common/temp_dir.h"
#include "tests/core/file/zip_fixture.h"

namespace {

// Each byte widened to one unit, as the archive's names are.
Common::UString W(const std::string& s) {
  // Holds one unit per byte of s, with no decoding, so the two UTF-8 bytes of an accented letter
  // become two units.
  Common::UString w;
  // The unsigned loop variable matters for bytes from 0x80 up: as a signed char, 0xc3 would be
  // sign-extended and arrive as the unit 0xffc3.
  for (unsigned char c : s) w.push_back(c);
  return w;
}

// Returns the status from std::system, so 0 means that the command ran and succeeded. Both output
// streams are dropped, which leaves the status as the one sign of a failure.
int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// An ELF file made by objcopy from a few bytes, with the zip as its ".zip"
// section when `zip` is not empty.
std::string MakeElf(const std::string& zip, bool wide) {
  // The directory holds the intermediate files of one call. The result is returned as bytes, so
  // nothing on disk is needed afterwards.
  TempDir dir("zipfile");
  dir.Write("payload.bin", std::string(300, 'p'));
  const std::string format = wide ? "-O elf64-x86-64 -B i386:x86-64" : "-O elf32-i386 -B i386";
  const std::string out = dir.path() + "/out.o";
  // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
  // After a failed objcopy the function goes on, and the caller's own checks fail as well.
  EXPECT_EQ(0, Run("cd '" + dir.path() + "' && objcopy -I binary " + format + " payload.bin out.o"));
  if (!zip.empty()) {
    dir.Write("a.zip", zip);
    // The section is added to the finished object file in a second objcopy run, so the file
    // without a section and the file with one start from the same bytes.
    EXPECT_EQ(0, Run("objcopy --add-section .zip='" + dir.path() +
                     "/a.zip' --set-section-flags .zip=contents,readonly '" + out + "'"));
  }
  return ReadFileBytes(out);
}

// The result is not null even for bytes that are no archive: a failed open shows in
// PendingError(), which callers have to check first.
std::unique_ptr<zip_file_impl> Open(const std::string& bytes) {
  return std::unique_ptr<zip_file_impl>(new zip_file_impl(new BufferFile(bytes)));
}

// What ReadEntry brings back: the bytes read up to the first empty read, and the error found
// there. Bytes and error can both be present, as when the checksum fails after the last byte.
struct EntryRead {
  std::string data;
  uint32_t code = 0;  // pending error after one more read past the end
};

// Reads the entry in pieces of `piece` bytes until a read returns nothing.
EntryRead ReadEntry(i_dir& zip, const std::string& name, size_t piece) {
  EntryRead r;
  std::unique_ptr<ri_file> entry(zip.OpenI(W(name).c_str(), false));
  // An entry that can't be opened leaves its error on the archive, while an entry that fails
  // during reading holds the error itself. Both end up in code, so callers need not tell them
  // apart.
  if (!entry) return {"", zip.PendingError().GetCode()};
  std::string buffer(piece, '\0');
  for (;;) {
    uint64_t count = 0;
    entry->Read(buffer.data(), piece, count);
    // A read that returns nothing means either the end or an error, which is why the pending error
    // is fetched after the loop. A piece of 0 would stop here at once, with no data.
    if (count == 0) break;
    r.data.append(buffer.data(), count);
  }
  r.code = entry->PendingError().GetCode();
  return r;
}

// Covers stored and deflated entries, an empty one of each method, and entries over 64 KiB, one
// that packs well and one that doesn't. The order counts too: ListingViewsAndRewind expects the
// names back in this order.
const std::vector<ZipEntrySpec> kEntries = {
    {"readme.txt", "hello, archive\n", 8},    {"stored.bin", Incompressible(5000), 0},        {"dir/", "", 0},
    {"dir/big.txt", Compressible(200000), 8}, {"dir/noise.bin", Incompressible(70000, 7), 8}, {"empty.txt", "", 8},
};

// One archive and what the reader must make of it. The entries are compared when open_code is 0;
// refused archives leave the list empty.
struct Fixture {
  const char* what;
  // A function rather than finished bytes, so that the archive is built inside the loop and a
  // failing objcopy is reported under this row's trace.
  std::function<std::string()> build;
  uint32_t open_code;  // 0: the archive opens and every entry reads back intact
  std::vector<ZipEntrySpec> entries;
};

TEST(ZipFile, FixtureTable) {
  // The two long comments mark the limit of the backward search. With 65,513 bytes the end record
  // starts 22 + 65,513 = 65,535 bytes before the end of the file and is found; one byte more makes
  // 65,536 and the open fails. The row with the zip appended to an ELF file without a section
  // needs that search too, and its stored offsets count from the start of the zip, not of the
  // file.
  const std::vector<Fixture> fixtures = {
      {"plain archive", [] { return BuildZip(kEntries); }, 0, kEntries},
      {"comment of 65,513 bytes", [] { return BuildZip(kEntries, 65513); }, 0, kEntries},
      {"comment of 65,514 bytes", [] { return BuildZip(kEntries, 65514); }, 0x4000d, {}},
      {"no entries", [] { return BuildZip({}); }, 0x4000d, {}},
      {"no entries after other data", [] { return std::string(100, 'x') + BuildZip({}); }, 0x4000d, {}},
      {"shorter than an end record", [] { return std::string("PK\x05\x06", 4); }, 0x4000d, {}},
      {"ELF32 with a .zip section", [] { return MakeElf(BuildZip(kEntries), false); }, 0, kEntries},
      {"ELF64 with a .zip section", [] { return MakeElf(BuildZip(kEntries), true); }, 0, kEntries},
      {"ELF64 without a .zip section", [] { return MakeElf("", true); }, 0x4000d, {}},
      {"ELF64 without a section, zip appended", [] { return MakeElf("", true) + BuildZip(kEntries); }, 0, kEntries},
      {"data-descriptor flag",
       [] {
         // With this flag the local header holds zeros for CRC-32 and sizes, so the entry can read
         // back intact only if the reader doesn't hold those zeros against the central directory.
         return BuildZip({{"d.txt", Compressible(3000), 8, true}});
       },
       0,
       {{"d.txt", Compressible(3000), 8, true}}},
  };
  TempDir dir("zipfile");
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.what);
    const std::string bytes = f.build();
    auto zip = Open(bytes);
    EXPECT_EQ(f.open_code, zip->PendingError().GetCode());
    // A refused archive has no entries to compare, and the unzip check below expects success.
    if (f.open_code) continue;
    EXPECT_EQ(f.entries.size(), zip->EntryCount());
    for (const ZipEntrySpec& e : f.entries) {
      // The two sizes are the extremes: one byte per call, and 1 MiB, which is more than the
      // largest entry here, 200,000 bytes.
      for (size_t piece : {size_t(1), size_t(1 << 20)}) {
        // One-byte reads are kept to entries of up to 10,000 bytes: stored.bin with 5,000 gets
        // them, big.txt is read in large pieces alone.
        if (piece == 1 && e.data.size() > 10000) continue;
        EntryRead r = ReadEntry(*zip, e.name, piece);
        EXPECT_EQ(0u, r.code) << e.name;
        // Compared inside EXPECT_TRUE so that a mismatch prints the name and the piece size, not
        // both copies of the data.
        EXPECT_TRUE(r.data == e.data) << e.name << " piece " << piece;
      }
    }
    // The peer tool agrees that the good fixtures are intact.
    const std::string path = dir.Write("fixture.zip", bytes);
    // Error output is merged in, so the failure message below shows what unzip complained about.
    // The verdict comes from the text, not the exit status; if unzip can't be run, the phrase is
    // absent and the test fails.
    FILE* p = popen(("unzip -t '" + path + "' 2>&1").c_str(), "r");
    std::string out;
    char line[512];
    while (p && fgets(line, sizeof line, p)) out += line;
    if (p) pclose(p);
    EXPECT_NE(std::string::npos, out.find("No errors detected")) << out;
  }
}

TEST(ZipFile, ElfArchiveOffsetIsTheSectionOffset) {
  const std::string zip = BuildZip(kEntries);
  for (bool wide : {false, true}) {
    const std::string elf = MakeElf(zip, wide);
    auto archive = Open(elf);
    ASSERT_EQ(0u, archive->PendingError().GetCode());
    // Searching the file for the whole archive gives its position without reading any ELF header,
    // so the expected value doesn't depend on the code under test.
    EXPECT_EQ(int64_t(elf.find(zip)), archive->ArchiveOffset());
    EXPECT_LT(uint64_t(archive->ArchiveOffset()) + zip.size(), elf.size()) << "data follows the section";
  }
}

// Where the fields of an ELF file lie, for corrupting them.
struct ElfLayout {
  // Byte 4 of an ELF file is its class, 2 for 64-bit. The constructor trusts the headers it
  // follows, so it must be given an intact file; the positions it finds stay usable on damaged
  // copies.
  explicit ElfLayout(const std::string& elf) : wide(elf[4] == 2) {
    shoff = wide ? Get64(elf, 40) : Get32(elf, 32);
    shentsize = Get16(elf, wide ? 58 : 46);
    const uint16_t shnum = Get16(elf, wide ? 60 : 48);
    // The ELF header names the section that holds the section names by index; its header leads to
    // the name table itself.
    names_header = Header(Get16(elf, wide ? 62 : 50));
    const uint64_t names = Offset(elf, names_header);
    for (uint16_t i = 0; i < shnum; ++i) {
      // The first word of a section header is the offset of its name in the name table. Five bytes
      // are compared, so the closing NUL has to match and a name such as ".zipx" is not taken.
      if (elf.compare(names + Get32(elf, Header(i)), 5, std::string(".zip", 5)) == 0) zip_header = Header(i);
    }
  }
  // File offset of section header i. With a table at 1000 and headers of 64 bytes, header 3 lies
  // at 1000 + 3 * 64 = 1192.
  size_t Header(uint64_t i) const { return size_t(shoff + i * shentsize); }
  // Takes the file offset of a section header, as Header() returns it, not a section index. Size
  // and the two setters below do the same.
  uint64_t Offset(const std::string& elf, size_t header) const {
    return wide ? Get64(elf, header + 24) : Get32(elf, header + 16);
  }
  uint64_t Size(const std::string& elf, size_t header) const {
    return wide ? Get64(elf, header + 32) : Get32(elf, header + 20);
  }
  // Section offsets and sizes are 32 or 64 bits wide.
  void SetOffset(std::string& elf, size_t header, uint64_t v) const {
    wide ? Set64(elf, header + 24, v) : Set32(elf, header + 16, uint32_t(v));
  }
  void SetSize(std::string& elf, size_t header, uint64_t v) const {
    wide ? Set64(elf, header + 32, v) : Set32(elf, header + 20, uint32_t(v));
  }
  // Picks the position of an ELF-header field by class: Field(48, 60) is the section count, at 48
  // in ELF32 and at 60 in ELF64.
  size_t Field(size_t narrow_at, size_t wide_at) const { return wide ? wide_at : narrow_at; }

  bool wide;
  uint64_t shoff = 0;
  uint16_t shentsize = 0;
  // Position of the name table's section header, not of the names.
  size_t names_header = 0;
  // Stays 0 when no section is called ".zip". The ELF header lies at 0, so 0 can't be mistaken for
  // a section header.
  size_t zip_header = 0;
};

// Hostile section tables and name tables fail the ELF route, and the reader
// stays inside what it read. The files carry more than 64 KiB after the
// section, so the backward scan cannot find the end record instead.
TEST(ZipFile, CorruptElfHeaderFields) {
  using Apply = std::function<void(std::string&, const ElfLayout&)>;
  // Several rows sit right at a limit. The index row uses the section count itself, the first
  // index past the table. A section of 21 bytes is one short of the 22-byte end record. The name
  // table cut at the name's offset plus 4 keeps the letters of ".zip" but loses the NUL. The
  // wrapping rows use values near the top of the field's width, where adding a size in that width
  // would come out small and seem to fit.
  const struct {
    const char* what;
    Apply apply;
  } table[] = {
      {"e_version", [](std::string& e, const ElfLayout&) { Set32(e, 20, 2); }},
      {"e_ehsize too small", [](std::string& e, const ElfLayout& l) { Set16(e, l.Field(40, 52), 20); }},
      {"e_shentsize below a section header", [](std::string& e, const ElfLayout& l) { Set16(e, l.Field(46, 58), 8); }},
      {"e_shnum 0", [](std::string& e, const ElfLayout& l) { Set16(e, l.Field(48, 60), 0); }},
      {"e_shnum past the file", [](std::string& e, const ElfLayout& l) { Set16(e, l.Field(48, 60), 0xffff); }},
      {"e_shoff past the file",
       [](std::string& e, const ElfLayout& l) { l.wide ? Set64(e, 40, e.size()) : Set32(e, 32, uint32_t(e.size())); }},
      {"e_shoff wrapping around",
       [](std::string& e, const ElfLayout& l) { l.wide ? Set64(e, 40, ~uint64_t(0) - 8) : Set32(e, 32, ~0u - 8); }},
      {"e_shstrndx past the table",
       [](std::string& e, const ElfLayout& l) { Set16(e, l.Field(50, 62), Get16(e, l.Field(48, 60))); }},
      {"name table past the file",
       [](std::string& e, const ElfLayout& l) { l.SetOffset(e, l.names_header, e.size() - 2); }},
      {"name table size wrapping around",
       [](std::string& e, const ElfLayout& l) { l.SetSize(e, l.names_header, l.wide ? ~uint64_t(0) : ~0u); }},
      {"sh_name past the name table",
       [](std::string& e, const ElfLayout& l) { Set32(e, l.zip_header, uint32_t(l.Size(e, l.names_header))); }},
      {"name table ending inside \".zip\"",
       [](std::string& e, const ElfLayout& l) { l.SetSize(e, l.names_header, Get32(e, l.zip_header) + 4); }},
      {".zip section past the file", [](std::string& e, const ElfLayout& l) { l.SetSize(e, l.zip_header, e.size()); }},
      {".zip section wrapping around",
       [](std::string& e, const ElfLayout& l) { l.SetOffset(e, l.zip_header, l.wide ? ~uint64_t(0) - 8 : ~0u - 8); }},
      {".zip section shorter than an end record",
       [](std::string& e, const ElfLayout& l) { l.SetSize(e, l.zip_header, 21); }},
      {".zip section not ending in the end record",
       [](std::string& e, const ElfLayout& l) { l.SetSize(e, l.zip_header, l.Size(e, l.zip_header) - 1); }},
  };
  for (bool wide : {false, true}) {
    const std::string good = MakeElf(BuildZip(kEntries), wide) + std::string(70000, 'z');
    const ElfLayout layout(good);
    // With zip_header at 0, the rows that change the section would write into the ELF header and
    // fail for another reason.
    ASSERT_NE(0u, layout.zip_header);
    // The padding rules out the backward search, so this success shows that the section route
    // works; a refusal below then comes from the one field changed.
    ASSERT_EQ(0u, Open(good)->PendingError().GetCode()) << "the intact file opens";
    for (const auto& t : table) {
      SCOPED_TRACE(std::string(t.what) + (wide ? " (ELF64)" : " (ELF32)"));
      // Each row damages a fresh copy, so changes don't add up.
      std::string bytes = good;
      t.apply(bytes, layout);
      EXPECT_EQ(0x4000du, Open(bytes)->PendingError().GetCode());
    }
  }
}

// One damaged field and the errors it must cause. StoredEntryExtent uses the type as well, with
// open_code left at 0 and entry_code as the error of asking for the extent.
struct Corruption {
  const char* what;
  // Changes the archive in place. The layout describes the archive as built, so positions stay
  // right as long as the change doesn't move bytes.
  std::function<void(std::string&, const ZipLayout&)> apply;
  uint32_t open_code;   // error of opening the archive
  uint32_t entry_code;  // else: error of opening or reading the first entry
};

TEST(ZipFile, CorruptHeaderFields) {
  // The first entry takes the damage; the second shows that the damage stays with one entry.
  const std::vector<ZipEntrySpec> entries = {{"a.txt", Compressible(4000), 8}, {"b.bin", Incompressible(300), 0}};
  // Damage to the end record or to the chain of directory records fails the open; damage that
  // concerns one entry's own data or headers shows when that entry is used. The directory here is
  // 2 * (46 + 5) = 102 bytes, so 900 records, at 46 bytes or more each, can't fit, and a comment
  // length of 0x100 leads past its end. The deflate row skips the 30-byte local header and the
  // 5-byte name to flip bits in byte 20 of the packed data.
  const std::vector<Corruption> table = {
      {"end: this disk", [](std::string& z, const ZipLayout& l) { Set16(z, l.end + 4, 1); }, 0x4000d, 0},
      {"end: directory disk", [](std::string& z, const ZipLayout& l) { Set16(z, l.end + 6, 1); }, 0x4000d, 0},
      {"end: records on disk", [](std::string& z, const ZipLayout& l) { Set16(z, l.end + 8, 1); }, 0x4000d, 0},
      {"end: no records", [](std::string& z, const ZipLayout& l) { Set16(z, l.end + 8, 0), Set16(z, l.end + 10, 0); },
       0x4000d, 0},
      {"end: more records than fit",
       [](std::string& z, const ZipLayout& l) { Set16(z, l.end + 8, 900), Set16(z, l.end + 10, 900); }, 0x4000d, 0},
      {"end: directory size", [](std::string& z, const ZipLayout& l) { Set32(z, l.end + 12, 0xfffffff0); }, 0x4000d, 0},
      {"end: directory offset", [](std::string& z, const ZipLayout& l) { Set32(z, l.end + 16, 0xfffffff0); }, 0x4000d,
       0},
      {"directory: name length", [](std::string& z, const ZipLayout& l) { Set16(z, l.central[1] + 28, 0xffff); },
       0x4000d, 0},
      {"directory: extra length", [](std::string& z, const ZipLayout& l) { Set16(z, l.central[1] + 30, 0x8000); },
       0x4000d, 0},
      {"directory: comment length", [](std::string& z, const ZipLayout& l) { Set16(z, l.central[0] + 32, 0x100); },
       0x4000d, 0},
      {"directory: local header offset",
       [](std::string& z, const ZipLayout& l) { Set32(z, l.central[0] + 42, 0xffffff00); }, 0, 0x4000d},
      {"directory: method 12", [](std::string& z, const ZipLayout& l) { Set16(z, l.central[0] + 10, 12); }, 0, 0x4000e},
      {"directory: compressed size",
       [](std::string& z, const ZipLayout& l) { Set32(z, l.central[0] + 20, 0xffffff00); }, 0, 0x4000d},
      {"local: signature", [](std::string& z, const ZipLayout& l) { Set32(z, l.local[0], 0x04034b51); }, 0, 0x4000d},
      {"local: method", [](std::string& z, const ZipLayout& l) { Set16(z, l.local[0] + 8, 0); }, 0, 0x4000d},
      {"local: CRC-32", [](std::string& z, const ZipLayout& l) { Set32(z, l.local[0] + 14, 1); }, 0, 0x4000d},
      {"local: uncompressed size", [](std::string& z, const ZipLayout& l) { Set32(z, l.local[0] + 22, 1); }, 0,
       0x4000d},
      {"local: name length past the file",
       [](std::string& z, const ZipLayout& l) { Set16(z, l.local[0] + 26, 0xffff); }, 0, 0x4000d},
      {"damaged CRC-32 in both headers",
       [](std::string& z, const ZipLayout& l) { Set32(z, l.local[0] + 14, 7), Set32(z, l.central[0] + 16, 7); }, 0,
       0x4000d},
      {"truncated data: sizes past the file",
       [](std::string& z, const ZipLayout& l) {
         // Both headers get the same larger size. Changed in one alone, the sizes would disagree,
         // and that would be enough to refuse the entry before its extent mattered.
         for (size_t at : {l.local[0] + 18, l.central[0] + 20}) Set32(z, at, Get32(z, at) + 100000);
       },
       0, 0x4000d},
      {"damaged deflate data", [](std::string& z, const ZipLayout& l) { z[l.local[0] + 30 + 5 + 20] ^= 0x5a; }, 0,
       0x4000d},
      {"truncated archive", [](std::string& z, const ZipLayout&) { z.resize(z.size() - 10); }, 0x4000d, 0},
  };
  for (const Corruption& c : table) {
    SCOPED_TRACE(c.what);
    ZipLayout layout;
    std::string bytes = BuildZip(entries, 0, &layout);
    c.apply(bytes, layout);
    auto zip = Open(bytes);
    EXPECT_EQ(c.open_code, zip->PendingError().GetCode());
    if (c.open_code) {
      // The factory function reports the same failure by returning null instead of an object that
      // holds an error.
      EXPECT_EQ(nullptr, OpenZipArchive(new BufferFile(bytes)));
      continue;
    }
    EntryRead r = ReadEntry(*zip, "a.txt", 1000);
    EXPECT_EQ(c.entry_code, r.code);
    EXPECT_EQ(0u, ReadEntry(*zip, "b.bin", 1000).code) << "the other entry is untouched";
  }
}

// A stored entry's extent is where its bytes lie in the file (inside an ELF
// file too); compressed, missing and ill-fitting entries have none.
TEST(ZipFile, StoredEntryExtent) {
  const std::string data = Incompressible(300);
  const std::vector<ZipEntrySpec> entries = {{"a.txt", Compressible(4000), 8}, {"b.bin", data, 0}};
  ZipLayout layout;
  const std::string zip = BuildZip(entries, 0, &layout);
  const std::string elf = MakeElf(zip, true);
  auto archive = Open(elf);
  uint64_t offset = 0;
  uint32_t size = 0;
  // The request is in capitals while the stored name is not: this lookup follows the same name
  // matching as opening an entry.
  ASSERT_TRUE(archive->GetStoredEntryExtent(W("B.BIN").c_str(), offset, size));
  // The offset counts from the start of the ELF file, not of the archive inside it. The entry is
  // stored, so its bytes can be found in the file as they are.
  EXPECT_EQ(elf.find(data), offset);
  EXPECT_EQ(data.size(), size);

  // The first row changes nothing: its entry is deflated, and that alone has to give 0x4000e.
  const std::vector<Corruption> table = {
      {"compressed", [](std::string&, const ZipLayout&) {}, 0, 0x4000e},
      {"local: signature", [](std::string& z, const ZipLayout& l) { Set32(z, l.local[1], 0x04034b51); }, 0, 0x4000d},
      {"local: size", [](std::string& z, const ZipLayout& l) { Set32(z, l.local[1] + 22, 1); }, 0, 0x4000d},
      {"local header past the file",
       [](std::string& z, const ZipLayout& l) { Set32(z, l.central[1] + 42, 0xffffff00); }, 0, 0x4000d},
      {"data past the file",
       [](std::string& z, const ZipLayout& l) {
         // All four size fields, packed and unpacked in both headers, grow together from 300 to
         // 100,300, so the headers still agree and the file's end is the limit that is broken.
         for (size_t at : {l.local[1] + 18, l.local[1] + 22, l.central[1] + 20, l.central[1] + 24})
           Set32(z, at, Get32(z, at) + 100000);
       },
       0, 0x4000d},
  };
  for (const Corruption& c : table) {
    SCOPED_TRACE(c.what);
    std::string bytes = zip;
    c.apply(bytes, layout);
    auto damaged = Open(bytes);
    // The code 0x4000e belongs to the unchanged row, which asks for the deflated entry; the other
    // rows damage the records of b.bin.
    const char* name = c.entry_code == 0x4000e ? "a.txt" : "b.bin";
    EXPECT_FALSE(damaged->GetStoredEntryExtent(W(name).c_str(), offset, size));
    EXPECT_EQ(c.entry_code, damaged->PendingError().GetCode());
  }
  EXPECT_FALSE(archive->GetStoredEntryExtent(W("c.bin").c_str(), offset, size));
}

TEST(ZipFile, DamagedCrcReturnsEveryByteThenFails) {
  // Stored entries (the run-time libraries) are checked as deflated ones are.
  for (const uint16_t method : {uint16_t{0}, uint16_t{8}}) {
    SCOPED_TRACE(method);
    ZipLayout layout;
    const std::string data = Compressible(2000);
    std::string bytes = BuildZip({{"x.txt", data, method}}, 0, &layout);
    // Flipping one bit guarantees a wrong value. It goes into both headers so that they agree,
    // which leaves the checksum of the data as the one thing that can fail.
    const uint32_t wrong = Get32(bytes, layout.central[0] + 16) ^ 1;
    Set32(bytes, layout.central[0] + 16, wrong);
    Set32(bytes, layout.local[0] + 14, wrong);
    auto zip = Open(bytes);
    // One byte per read shows that the error arrives after the last byte and doesn't hold back the
    // bytes before it.
    EntryRead r = ReadEntry(*zip, "x.txt", 1);
    EXPECT_TRUE(r.data == data);
    EXPECT_EQ(0x4000du, r.code);
  }
}

TEST(ZipFile, NameMatching) {
  // Requests fold ASCII letters and turn a backslash into a slash; stored names keep their
  // backslash. So "back\slash.txt" is reachable by neither spelling, and the bytes of an accented
  // capital don't match those of the small letter.
  auto zip = Open(BuildZip({{"foo/bar.txt", "1", 0}, {"back\\slash.txt", "2", 0}, {"caf\xc3\xa9", "3", 0}}));
  const struct {
    const char* request;
    bool found;
  } table[] = {
      {"foo/bar.txt", true},   {"Foo\\Bar.TXT", true},     {"FOO/BAR.TXT", true},     {"foo/bar.tx", false},
      {"foo/bar.txtx", false}, {"back\\slash.txt", false}, {"back/slash.txt", false}, {"caf\xc3\xa9", true},
      {"CAF\xc3\xa9", true},   {"caf\xc3\x89", false},
  };
  for (const auto& t : table) {
    std::unique_ptr<i_dir::iterator> it(zip->GetIterator(W(t.request).c_str()));
    EXPECT_EQ(t.found, it != nullptr) << t.request;
    // Found rows also follow failed ones, so this checks that a successful lookup isn't left with
    // the 0x40002 of an earlier one.
    EXPECT_EQ(t.found ? 0u : 0x40002u, zip->PendingError().GetCode()) << t.request;
  }
}

// The name index answers as a scan in stored order would: every name under
// its folded forms, and of names equal under the rule the first stored one,
// with the listing going on from where it lies.
TEST(ZipFile, NameIndexFindsTheFirstStoredOfEqualNames) {
  std::vector<ZipEntrySpec> entries;
  // 7919 and 300 share no factor, so each number from 0 to 299 comes up once, out of order: 0,
  // 119, 238, 57 and so on.
  for (int i = 0; i < 300; ++i) entries.push_back({"d" + std::to_string(i * 7919 % 300) + "/f.txt", "x", 0});
  // The three equal names lie far apart, and the first inserted comes first in the archive. The
  // second insertion is behind it and doesn't move entries[100] or entries[101].
  entries.insert(entries.begin() + 100, {"Dup/Name.txt", "first", 0});
  entries.insert(entries.begin() + 200, {"DUP/NAME.TXT", "second", 0});
  entries.push_back({"dup/name.txt", "third", 0});
  entries.push_back({"dup\\name.txt", "stored backslash", 0});
  auto zip = Open(BuildZip(entries));
  ASSERT_FALSE(zip->HoldsFailure());
  for (const char* request : {"Dup/Name.txt", "dup/name.txt", "DUP\\NAME.TXT", "dUp\\nAmE.tXt"}) {
    EXPECT_EQ("first", ReadEntry(*zip, request, 100).data) << request;
    std::unique_ptr<i_dir::iterator> it(zip->GetIterator(W(request).c_str()));
    ASSERT_TRUE(it);
    it->Next();
    // The first copy is at index 100, so the next name is entries[101], "d200/f.txt". A listing
    // resumed from another copy would give a different one.
    EXPECT_EQ(W(entries[101].name), it->GetName()) << "the listing goes on after the first copy";
  }
  for (int i = 0; i < 300; ++i) {
    const std::string request = "D" + std::to_string(i) + "\\F.TXT";
    EXPECT_EQ("x", ReadEntry(*zip, request, 10).data) << request;
  }
  // Near misses: a name cut short, one with a slash added, a folder without its file, the empty
  // name, and the first number past the 300 entries.
  for (const char* missing : {"dup/name.tx", "dup/name.txt/", "d1", "", "d300/f.txt"}) {
    std::unique_ptr<i_dir::iterator> it(zip->GetIterator(W(missing).c_str()));
    EXPECT_EQ(nullptr, it) << missing;
  }

  // "N57707" and "N294430" hash alike in the index: the names settle it.
  auto twins = Open(BuildZip({{"n294430", "b", 0}, {"n57707", "a", 0}, {"N294430", "b again", 0}}));
  EXPECT_EQ("a", ReadEntry(*twins, "N57707", 10).data);
  EXPECT_EQ("b", ReadEntry(*twins, "N294430", 10).data);
  std::unique_ptr<i_dir::iterator> none(twins->GetIterator(W("n57708").c_str()));
  EXPECT_EQ(nullptr, none);
}

// Archives made to hurt a reader: a name hiding a path behind NUL, many
// records over the bytes of one entry, an entry whose data runs into the
// next one. Each is refused, and nothing of them is read.
TEST(ZipFile, HostileArchivesAreRefused) {
  // The length is passed because a plain literal would end at the NUL and give the harmless name
  // "a".
  auto nul = Open(BuildZip({{std::string("a\0/../../x", 10), "data", 0}, {"b", "data", 0}}));
  EXPECT_EQ(0x4000du, nul->PendingError().GetCode());
  // One bad name refuses the whole archive, the good entry "b" included.
  EXPECT_EQ(0u, nul->EntryCount());

  // 2,000 records over one deflated 16 MiB entry: none of them reads.
  ZipLayout layout;
  std::string bytes = BuildZip({{"e", std::string(16 << 20, 'z'), 8}}, 0, &layout);
  const std::string record = bytes.substr(layout.central[0], layout.end - layout.central[0]);
  std::string end = bytes.substr(layout.end);
  // The copied end record gets the new count and directory size: 2,000 records of 46 + 1 bytes
  // make 94,000. Its directory offset still holds, because the directory starts where it did.
  Set16(end, 8, 2000), Set16(end, 10, 2000), Set32(end, 12, uint32_t(2000 * record.size()));
  bytes.resize(layout.central[0]);
  for (int i = 0; i < 2000; ++i) bytes += record;
  bytes += end;
  auto shared = Open(bytes);
  // The archive as such opens; the shared bytes count against each entry when it is read. Unpacked
  // in full, the records would yield 2,000 * 16 MiB, about 31 GiB.
  ASSERT_FALSE(shared->HoldsFailure());
  ASSERT_EQ(2000u, shared->EntryCount());
  std::unique_ptr<i_dir::iterator> it(shared->GetIterator());
  uint64_t output = 0;
  int refused = 0;
  for (; it && !it->HoldsFailure(); it->Next()) {
    std::unique_ptr<ri_file> entry(shared->OpenI(it.get(), false));
    char buffer[4096];
    uint64_t count = 0;
    entry->Read(buffer, sizeof buffer, count);
    output += count;
    if (entry->PendingError().GetCode() == 0x4000d) ++refused;
  }
  EXPECT_EQ(0u, output);
  EXPECT_EQ(2000, refused);
  uint64_t offset = 0;
  uint32_t size = 0;
  auto stored_copies = BuildZip({{"s1", "stored", 0}, {"s2", "stored", 0}}, 0, &layout);
  // Both directory records now point at the local header at offset 0, which belongs to s1.
  Set32(stored_copies, layout.central[1] + 42, 0);
  auto stored = Open(stored_copies);
  EXPECT_FALSE(stored->GetStoredEntryExtent(W("s2").c_str(), offset, size));
  EXPECT_EQ(0x4000du, stored->PendingError().GetCode());

  // The first entry's sizes, in both headers, reach over the second one.
  bytes = BuildZip({{"a", Incompressible(300), 0}, {"b", Incompressible(300, 5), 0}}, 0, &layout);
  // The extra 100 bytes reach over b's 31 bytes of header and name and 69 bytes into its data.
  for (size_t at : {layout.local[0] + 18, layout.local[0] + 22, layout.central[0] + 20, layout.central[0] + 24})
    Set32(bytes, at, Get32(bytes, at) + 100);
  auto overlapping = Open(bytes);
  EXPECT_EQ(0x4000du, ReadEntry(*overlapping, "a", 1000).code);
  EXPECT_EQ(0u, ReadEntry(*overlapping, "b", 1000).code) << "the entry overlapped stays readable";
}

// Iterators and identifiers point into the central directory: they keep it
// alive after the archive object is gone, as entry streams do.
TEST(ZipFile, IteratorsAndIdentifiersOutliveTheArchive) {
  auto zip = Open(BuildZip({{"one", "1", 0}, {"two", "22", 8}}));
  std::unique_ptr<i_dir::iterator> it(zip->GetIterator());
  std::unique_ptr<i_dir::iterator> named(zip->GetIterator(W("two").c_str()));
  ASSERT_TRUE(it && named);
  std::unique_ptr<file_identifier> id(it->GetIdentifier());
  std::unique_ptr<file_identifier> copy(id->Clone());
  // The clone must stand on its own: the identifier it was made from goes first, then the archive.
  id.reset();
  zip.reset();
  EXPECT_EQ(W("one"), it->GetName());
  it->Next();
  EXPECT_EQ(W("two"), it->GetName());
  // The entry is deflated, so 2 is the size of the unpacked data.
  EXPECT_EQ(2u, named->GetSize());
  ASSERT_TRUE(copy);
}

TEST(ZipFile, ListingViewsAndRewind) {
  auto zip = Open(BuildZip(kEntries));
  std::unique_ptr<i_dir::iterator> it(zip->GetIterator());
  ASSERT_TRUE(it);
  std::vector<std::string> names;
  // The iterator shows the end of the listing by holding an error, 0x40002, not by a return value
  // of Next().
  while (!it->HoldsFailure()) {
    const unsigned short* n = it->GetName();
    // The name is copied out before Next() moves the iterator on.
    names.emplace_back(n, n + std::char_traits<unsigned short>::length(n));
    EXPECT_EQ(0u, it->GetType());
    it->Next();
  }
  EXPECT_EQ(0x40002u, it->PendingError().GetCode());
  ASSERT_EQ(kEntries.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(kEntries[i].name, names[i]);

  // A view shares the archive and outlives it.
  std::unique_ptr<i_dir> view(zip->OpenDir(W(".").c_str()));
  ASSERT_TRUE(view);
  // "." gives a view of the whole archive; a folder inside it can't be opened as a directory, even
  // though the archive has an entry "dir/".
  EXPECT_EQ(nullptr, zip->OpenDir(W("dir").c_str()));
  EXPECT_EQ(0x4000eu, zip->PendingError().GetCode());
  zip.reset();
  std::unique_ptr<ri_file> entry(view->OpenI(W("readme.txt").c_str(), false));
  ASSERT_TRUE(entry);

  // Rewind is refused; reads stop until the error is taken out, then go on.
  char c[4] = {};
  uint64_t count = 0;
  entry->Read(c, 2, count);
  EXPECT_EQ(2u, count);
  entry->Rewind();
  EXPECT_EQ(0x4000eu, entry->PendingError().GetCode());
  entry->Read(c, 2, count);
  EXPECT_EQ(0u, count);
  // Taking the error out is what lets reads go on; the error itself isn't needed. The position
  // hasn't moved, so after "he" the next three bytes are "llo".
  static_cast<void>(TakeFileError(*entry));
  entry->Read(c, 3, count);
  EXPECT_EQ(3u, count);
  EXPECT_EQ("llo", std::string(c, 3));
}

TEST(ZipFile, TwoThreadsReadTwoEntries) {
  const std::vector<ZipEntrySpec> entries = {{"a", Incompressible(1 << 20), 8}, {"b", Compressible(1 << 20), 8}};
  auto zip = Open(BuildZip(entries));
  // An archive object is used by one thread at a time: each thread gets a
  // view of its own, sharing the one file.
  std::unique_ptr<i_dir> views[2] = {std::unique_ptr<i_dir>(zip->OpenDir(W(".").c_str())),
                                     std::unique_ptr<i_dir>(zip->OpenDir(W(".").c_str()))};
  ASSERT_TRUE(views[0] && views[1]);
  EntryRead results[2];
  // Neither 997 nor 1009 divides 1,048,576, so both entries end in a short read. Each thread
  // writes its own element of results, which is looked at after both joins.
  std::thread t0([&] { results[0] = ReadEntry(*views[0], "a", 997); });
  std::thread t1([&] { results[1] = ReadEntry(*views[1], "b", 1009); });
  t0.join();
  t1.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(0u, results[i].code);
    EXPECT_TRUE(results[i].data == entries[i].data);
  }
}

}  // namespace

// The program copy: loadable segments byte for byte, the other sections laid
// out again after them, dropped sections gone, a valid section table; and the
// sources that are refused before anything is written.
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "products/pondrel/install/msi/linux_install/elf_image.h"
#include "tests/core/file/atomic_write_faults.h"
#include "tests/e2e/e2e_support.h"

namespace {

// The fields a check needs, read straight from the bytes.
struct Parsed {
  Elf64_Ehdr header;
  std::vector<Elf64_Phdr> segments;
  std::vector<Elf64_Shdr> sections;
  // Runs parallel to sections: names[i] belongs to sections[i].
  std::vector<std::string> names;
};

// Checks no bounds, so it is meant for well-formed 64-bit files in the byte order of the host. The
// structures are copied out with memcpy because their offsets in the string need not be aligned.
Parsed Parse(const std::string& bytes) {
  Parsed p;
  std::memcpy(&p.header, bytes.data(), sizeof p.header);
  for (unsigned i = 0; i < p.header.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, bytes.data() + p.header.e_phoff + i * p.header.e_phentsize, sizeof ph);
    p.segments.push_back(ph);
  }
  for (unsigned i = 0; i < p.header.e_shnum; ++i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, bytes.data() + p.header.e_shoff + i * p.header.e_shentsize, sizeof sh);
    p.sections.push_back(sh);
  }
  // sh_name is an offset into this string table, and each name is read up to its terminating zero.
  // The at() throws if the index lies outside the table.
  const Elf64_Shdr& names = p.sections.at(p.header.e_shstrndx);
  for (const Elf64_Shdr& sh : p.sections) p.names.emplace_back(bytes.data() + names.sh_offset + sh.sh_name);
  return p;
}

// A SHT_NOBITS section such as .bss has a size but no bytes in the file, so its sh_offset and
// sh_size must not be used to cut out data.
std::string SectionBytes(const std::string& bytes, const Elf64_Shdr& sh) {
  return sh.sh_type == SHT_NOBITS ? std::string() : bytes.substr(sh.sh_offset, sh.sh_size);
}

// No section has this name.
const char kNoSection[] = "(none)";

// Everything a copy must keep of its source.
void ExpectFaithfulCopy(const std::string& source, const std::string& copyPath, const std::string& dropped) {
  const std::string copy = E2e::ReadFile(copyPath);
  Parsed from = Parse(source), to = Parse(copy);
  // A failed ASSERT here leaves only this function; the calling test goes on with its next
  // statement.
  ASSERT_EQ(to.segments.size(), from.segments.size());
  for (const Elf64_Phdr& ph : from.segments) {
    if (ph.p_type != PT_LOAD) continue;
    // Checked before the cut below, since substr would shorten the piece or throw if the copy were
    // too small.
    ASSERT_LE(ph.p_offset + ph.p_filesz, copy.size());
    // The header's section-table fields are the copy's own.
    std::string a = source.substr(ph.p_offset, ph.p_filesz), b = copy.substr(ph.p_offset, ph.p_filesz);
    // A segment at offset 0 covers the ELF header. The 8 bytes of e_shoff and the 4 bytes of
    // e_shnum and e_shstrndx are blanked on both sides, because the table moves and dropping a
    // section can change the count and the index.
    if (ph.p_offset == 0) {
      std::memset(a.data() + offsetof(Elf64_Ehdr, e_shoff), 0, 8);
      std::memset(b.data() + offsetof(Elf64_Ehdr, e_shoff), 0, 8);
      std::memset(a.data() + offsetof(Elf64_Ehdr, e_shnum), 0, 4);
      std::memset(b.data() + offsetof(Elf64_Ehdr, e_shnum), 0, 4);
    }
    // Compared as a bool, because EXPECT_EQ would print both binary blocks on a mismatch.
    EXPECT_TRUE(a == b) << "segment at " << ph.p_offset << " differs";
  }
  // The section table is aligned to 8 bytes and is the last thing in the copy, with nothing behind
  // it.
  EXPECT_EQ(to.header.e_shoff % 8, 0u);
  EXPECT_EQ(to.header.e_shoff + to.header.e_shnum * to.header.e_shentsize, copy.size());
  // The expected names are those of the source in their old order, less the dropped one.
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < from.sections.size(); ++i) {
    if (from.names[i] != dropped) kept.push_back(from.names[i]);
  }
  ASSERT_EQ(to.names, kept);
  // The highest end of section data met so far in the copy, from which the place of the next
  // section outside the segments is worked out.
  std::uint64_t previousEnd = 0;
  // i walks the source and j the copy; j moves only for kept sections, so each pair describes the
  // same section even after a dropped one.
  for (std::size_t i = 0, j = 0; i < from.sections.size(); ++i) {
    if (from.names[i] == dropped) continue;
    const Elf64_Shdr &a = from.sections[i], &b = to.sections[j++];
    SCOPED_TRACE(from.names[i]);
    EXPECT_TRUE(SectionBytes(source, a) == SectionBytes(copy, b));
    // A section counts as loaded if its first byte lies in the file range of a segment of any
    // type, not just PT_LOAD.
    bool loaded = false;
    for (const Elf64_Phdr& ph : from.segments)
      loaded = loaded || (ph.p_offset <= a.sh_offset && a.sh_offset < ph.p_offset + ph.p_filesz);
    // Segment bytes stay where they were, so a section inside one must keep its offset.
    if (loaded) {
      EXPECT_EQ(b.sh_offset, a.sh_offset);
    } else if (a.sh_type != SHT_NOBITS) {
      // One after the other, each at the next multiple of its alignment.
      std::uint64_t align = a.sh_addralign > 1 ? a.sh_addralign : 1;
      // Rounds up to the alignment: a previous end of 100 with alignment 8 gives 107 / 8 * 8 =
      // 104, and with alignment 1 it stays 100.
      EXPECT_EQ(b.sh_offset, (previousEnd + align - 1) / align * align);
    }
    // The maximum keeps the end from moving back if a section lies before one already seen.
    // SHT_NOBITS sections take no room in the file and are left out.
    if (a.sh_type != SHT_NOBITS) previousEnd = std::max<std::uint64_t>(previousEnd, b.sh_offset + b.sh_size);
  }
  // readelf can warn about a damaged table and still exit with 0, so its error output must be
  // empty too.
  E2e::RunResult readelf = E2e::RunProgram({"readelf", "-SlW", "--dyn-syms", copyPath});
  EXPECT_EQ(readelf.status, 0);
  EXPECT_EQ(readelf.err, "");
}

// Gives 0 for a path that stat cannot read, which then fails the comparison with the expected
// mode. The mask drops the file type and keeps the permission, set-id and sticky bits.
mode_t Mode(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(ElfImage, CopyOfDornickKeepsItsImageAndRunsFromItsOwnArchive) {
  E2e::ScratchDir scratch("elf-copy");
  const std::string target = scratch / "uninstall-bin";
  std::unique_ptr<ElfImage> image = ElfImage::Open(DORNICK_PROGRAM);
  ASSERT_NE(image, nullptr);
  ASSERT_TRUE(image->WriteCopy(target.c_str()));
  EXPECT_EQ(Mode(target), 0755u);
  // The image can be copied again and gives the same bytes.
  ASSERT_TRUE(image->WriteCopy((scratch / "again").c_str()));
  const std::string source = E2e::ReadFile(DORNICK_PROGRAM), copy = E2e::ReadFile(target);
  EXPECT_TRUE(copy == E2e::ReadFile(scratch / "again"));
  ExpectFaithfulCopy(source, target, kNoSection);
  // Only the two copies: no temporary file is left.
  E2e::RunResult listing = E2e::RunProgram({"ls", scratch.Path()});
  EXPECT_EQ(listing.out, "again\nuninstall-bin\n");

  // "--components-list" reads install.xml from the copy's own archive.
  for (const char* option : {"--version", "--components-list"}) {
    SCOPED_TRACE(option);
    E2e::RunResult original = E2e::RunInThrowawayRoot({DORNICK_PROGRAM, option});
    E2e::RunResult copied = E2e::RunInThrowawayRoot({target, option});
    EXPECT_EQ(copied.status, 0) << copied.err;
    EXPECT_EQ(copied.status, original.status);
    // Without this, two runs that both print nothing would pass as equal.
    EXPECT_NE(copied.out, "");
    EXPECT_EQ(copied.out, original.out);
    EXPECT_EQ(copied.err, original.err);
  }
}

TEST(ElfImage, ExcludedSectionIsDroppedAndTheCopyStillRuns) {
  E2e::ScratchDir scratch("elf-exclude");
  E2e::WriteFile(scratch / "payload", "not for the copy");
  // objcopy adds a section that no segment covers and marks it as excluded, so it can be dropped
  // without changing what is loaded at run time.
  E2e::RunResult objcopy =
      E2e::RunProgram({"objcopy", "--add-section", ".dropme=" + (scratch / "payload"), "--set-section-flags",
                       ".dropme=exclude", "/bin/true", scratch / "fixture"});
  ASSERT_EQ(objcopy.status, 0) << objcopy.err;
  std::unique_ptr<ElfImage> image = ElfImage::Open((scratch / "fixture").c_str());
  ASSERT_NE(image, nullptr);
  ASSERT_TRUE(image->WriteCopy((scratch / "copy").c_str()));
  ExpectFaithfulCopy(E2e::ReadFile(scratch / "fixture"), scratch / "copy", ".dropme");
  const std::string copy = E2e::ReadFile(scratch / "copy");
  // Searches the whole file, since the payload could remain in a gap even when its section header
  // is gone.
  EXPECT_EQ(copy.find("not for the copy"), std::string::npos);
  EXPECT_EQ(E2e::RunProgram({scratch / "copy"}).status, 0);
}

// An object file has no segment over its header: its first section must not
// be laid out over the header, which is written last.
TEST(ElfImage, SectionsOfAFileWithoutSegmentsStayClearOfItsHeader) {
  E2e::ScratchDir scratch("elf-object");
  E2e::WriteFile(scratch / "payload", std::string(200, 'p'));
  // Turning raw bytes into an object file gives a data section of 200 bytes and no program
  // headers.
  E2e::RunResult objcopy =
      E2e::RunProgram({"objcopy", "-I", "binary", "-O", "elf64-x86-64", scratch / "payload", scratch / "object.o"});
  ASSERT_EQ(objcopy.status, 0) << objcopy.err;
  const std::string source = E2e::ReadFile(scratch / "object.o");
  std::unique_ptr<ElfImage> image = ElfImage::Open((scratch / "object.o").c_str());
  ASSERT_NE(image, nullptr);
  ASSERT_TRUE(image->WriteCopy((scratch / "copy.o").c_str()));
  const std::string copy = E2e::ReadFile(scratch / "copy.o");
  Parsed from = Parse(source), to = Parse(copy);
  ASSERT_EQ(to.names, from.names);
  for (std::size_t i = 0; i < from.sections.size(); ++i) {
    SCOPED_TRACE(from.names[i]);
    EXPECT_TRUE(SectionBytes(source, from.sections[i]) == SectionBytes(copy, to.sections[i]));
    // Empty sections, among them the null section at index 0, may have offset 0, as they cover no
    // bytes of the header.
    if (to.sections[i].sh_size != 0) {
      EXPECT_GE(to.sections[i].sh_offset, sizeof(Elf64_Ehdr));
    }
  }
  E2e::RunResult readelf = E2e::RunProgram({"readelf", "-SsW", scratch / "copy.o"});
  EXPECT_EQ(readelf.status, 0);
  EXPECT_EQ(readelf.err, "");
}

// Most cases change one field of a working program, so a refusal can be traced to that field
// alone.
TEST(ElfImage, RefusedSourcesWriteNothing) {
  E2e::ScratchDir scratch("elf-refused");
  const std::string program = E2e::ReadFile("/bin/true");
  // Overwrites as many bytes as it is given, so the file keeps its size and all other offsets stay
  // valid.
  auto patched = [&](std::size_t offset, std::string bytes) {
    std::string copy = program;
    copy.replace(offset, bytes.size(), bytes);
    return copy;
  };
  // Takes the first width bytes of value, which are its low bytes on a little-endian host: 16 with
  // width 2 becomes 10 00 in hexadecimal. The width may not exceed 8.
  auto withHeaderField = [&](std::size_t offset, std::uint64_t value, std::size_t width) {
    std::string bytes(width, '\0');
    std::memcpy(bytes.data(), &value, width);
    return patched(offset, bytes);
  };
  Parsed parsed = Parse(program);
  // Section 1 serves as the victim below and must have data in the file, because the range of a
  // SHT_NOBITS section says nothing about file bytes.
  ASSERT_NE(parsed.sections.at(1).sh_type, static_cast<Elf64_Word>(SHT_NOBITS));
  // Section `index` with one 8-byte field changed.
  auto withSectionField = [&](std::size_t index, std::size_t field, std::uint64_t value) {
    // The width is fixed at 8, which fits sh_offset and sh_size; a 4-byte field such as sh_type
    // would take its neighbour with it.
    return withHeaderField(parsed.header.e_shoff + index * parsed.header.e_shentsize + field, value, 8);
  };
  // Changes the first PT_LOAD entry and relies on the program having one.
  auto withLoadSegmentField = [&](std::size_t field, std::uint64_t value) {
    std::size_t index = 0;
    while (index < parsed.segments.size() && parsed.segments[index].p_type != PT_LOAD) ++index;
    return withHeaderField(parsed.header.e_phoff + index * parsed.header.e_phentsize + field, value, 8);
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The value ~0 - 8 is 2^64 - 9, chosen to overflow: added to an offset of 1000 it wraps round to
  // 991, which a plain comparison of the sum with the file size would accept. The table offset of
  // size - 64 leaves room for a single section header, too little for a program with several.
  const Case cases[] = {
      {"not ELF", "#!/bin/sh\necho hello\n"},
      {"empty", ""},
      {"32-bit", patched(EI_CLASS, std::string(1, ELFCLASS32))},
      {"big-endian", patched(EI_DATA, std::string(1, ELFDATA2MSB))},
      {"header only", program.substr(0, sizeof(Elf64_Ehdr))},
      {"section table past the end", withHeaderField(offsetof(Elf64_Ehdr, e_shoff), program.size() - 64, 8)},
      {"huge section table offset", withHeaderField(offsetof(Elf64_Ehdr, e_shoff), ~std::uint64_t{0} - 8, 8)},
      {"program table past the end", withHeaderField(offsetof(Elf64_Ehdr, e_phoff), program.size(), 8)},
      {"short section entries", withHeaderField(offsetof(Elf64_Ehdr, e_shentsize), 16, 2)},
      {"names index out of range", withHeaderField(offsetof(Elf64_Ehdr, e_shstrndx), 0xFFFF, 2)},
      {"no sections", withHeaderField(offsetof(Elf64_Ehdr, e_shnum), 0, 2)},
      {"section data past the end", withSectionField(1, offsetof(Elf64_Shdr, sh_offset), program.size())},
      {"huge section size", withSectionField(1, offsetof(Elf64_Shdr, sh_size), ~std::uint64_t{0} - 8)},
      {"loaded segment past the end", withLoadSegmentField(offsetof(Elf64_Phdr, p_filesz), program.size() + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    E2e::WriteFile(scratch / "source", c.bytes);
    EXPECT_EQ(ElfImage::Open((scratch / "source").c_str()), nullptr);
  }
  EXPECT_EQ(ElfImage::Open((scratch / "missing").c_str()), nullptr);
  EXPECT_EQ(ElfImage::Open(scratch.Path().c_str()), nullptr);  // a directory
}

TEST(ElfImage, SectionDataPastTheEndFailsAndLeavesNothing) {
  E2e::ScratchDir scratch("elf-short");
  std::string program = E2e::ReadFile("/bin/true");
  Parsed parsed = Parse(program);
  // The last section before the table claims more bytes than the file has.
  std::size_t index = parsed.header.e_shstrndx;
  Elf64_Shdr sh = parsed.sections[index];
  // The section begins after the header, so a size equal to that of the whole file must run past
  // the end.
  sh.sh_size = program.size();
  std::memcpy(program.data() + parsed.header.e_shoff + index * parsed.header.e_shentsize, &sh, sizeof sh);
  E2e::WriteFile(scratch / "source", program);
  EXPECT_EQ(ElfImage::Open((scratch / "source").c_str()), nullptr);

  // A target directory that does not exist.
  std::unique_ptr<ElfImage> image = ElfImage::Open("/bin/true");
  ASSERT_NE(image, nullptr);
  // The source is valid here, so the failure comes from the target alone. The listing below shows
  // that the missing directory was not created either.
  EXPECT_FALSE(image->WriteCopy((scratch / "no-such-dir/copy").c_str()));
  EXPECT_EQ(E2e::RunProgram({"ls", scratch.Path()}).out, "source\n");
}

}  // namespace

// Each failing call of the copy's write: no copy and no temporary, an older
// copy as it was, and the reason reported.
TEST(ElfImage, AFailingWriteLeavesTheOldCopy) {
  for (const WriteFault& fault : WriteFaults()) {
    SCOPED_TRACE(fault.name);
    // A fresh directory for each fault, so a temporary left by one cannot show up in the listing
    // of another.
    E2e::ScratchDir scratch("elf-copy-fault");
    const std::string target = scratch / "uninstall-bin";
    E2e::WriteFile(target, "old copy");
    std::unique_ptr<ElfImage> image = ElfImage::Open(DORNICK_PROGRAM);
    ASSERT_NE(image, nullptr);
    // The callback returns an empty text for success, otherwise the target and the reason.
    // LastError() is read straight after WriteCopy and must still hold the error of the failed
    // call, not one from the clean-up after it.
    FaultedWrite run = RunWithWriteFault(fault, 0, [&] {
      return image->WriteCopy(target.c_str()) ? std::string() : target + ": " + strerror(image->LastError());
    });
    ASSERT_TRUE(run.exited);
    EXPECT_TRUE(run.failed);
    EXPECT_EQ(run.message, target + ": " + strerror(fault.error));
    EXPECT_EQ(DirectoryNames(scratch.Path()), std::set<std::string>{"uninstall-bin"});
    EXPECT_EQ(E2e::ReadFile(target), "old copy");
  }
}

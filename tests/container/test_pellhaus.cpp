// pellhaus as built: what it prints, how its ELF file is laid out, and the
// archive that its ".zip" section carries.
#include <elf.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/zipopen.h"
#include "core/file/zipfile.h"
#include "tests/core/file/zip_fixture.h"
#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

const std::string kProgram = PELLHAUS_PROGRAM;

// The name goes in as it is, without shell quoting: "my name" gives the line Run "unzip my name"
// with its space.
std::string Notice(const std::string& name) {
  return "This is container for RPMs set.\nRun \"unzip " + name + "\" if you want to extract the packages.\n";
}

// "/a/bin/pellhaus" gives "/a/bin"; a path without a slash comes back whole, because rfind then
// returns npos.
std::string Dir(const std::string& path) { return path.substr(0, path.rfind('/')); }

// ---- the notice

struct NoticeCase {
  // Also the suffix of the test's name, so it must be unique and hold only letters, digits and
  // underscores, as GoogleTest demands.
  const char* what;
  std::string script;  // bash line that runs the program
  std::string named;   // the name the second line must show
};

// GoogleTest finds this by argument lookup and prints the label instead of the raw bytes of the
// struct.
void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.what; }

class PellhausNotice : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(PellhausNotice, PrintsTwoLinesAndExitsZero) {
  // Bash sets up the name, directory, PATH or closed input of each case; "exec" then replaces the
  // shell, so that status and output are the program's own.
  auto r = RunProgram({"/bin/bash", "-c", GetParam().script});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Notice(GetParam().named));
  EXPECT_EQ(r.err, "");
}

// The notice must show argv[0] as the caller gave it, neither resolved nor made absolute: found
// through PATH it is the bare "pellhaus". Only an empty argv[0] falls back to the fixed name. The
// "relative_up" case needs the program to lie in a directory called "bin".
INSTANTIATE_TEST_SUITE_P(
    Cases, PellhausNotice,
    ::testing::Values(
        NoticeCase{"absolute", "exec " + ShellQuote(kProgram), kProgram},
        NoticeCase{"with_arguments", "exec " + ShellQuote(kProgram) + " -l --help 'two words' ''", kProgram},
        NoticeCase{"relative", "cd " + ShellQuote(Dir(kProgram)) + " && exec ./pellhaus x", "./pellhaus"},
        NoticeCase{"relative_up", "cd " + ShellQuote(Dir(kProgram)) + "/.. && exec bin/../bin/pellhaus",
                   "bin/../bin/pellhaus"},
        NoticeCase{"through_path", "PATH=" + ShellQuote(Dir(kProgram)) + ":/usr/bin:/bin exec pellhaus", "pellhaus"},
        NoticeCase{"other_argv0", "exec -a 'my name' " + ShellQuote(kProgram), "my name"},
        NoticeCase{"empty_argv0", "exec -a '' " + ShellQuote(kProgram), "pellhaus"},
        NoticeCase{"stdin_closed", "exec " + ShellQuote(kProgram) + " <&-", kProgram}),
    [](const auto& p) { return std::string(p.param.what); });

// A shell cannot pass an argument vector without even a name, hence the direct execve. Newer Linux
// kernels put one empty string in its place, so the same fallback name must come out either way.
TEST(Pellhaus, EmptyArgumentVectorNamesThePellhaus) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    char* const noArgs[] = {nullptr};
    char* const noEnv[] = {nullptr};
    execve(kProgram.c_str(), noArgs, noEnv);
    // Reached only when execve fails; 127 then fails the status check below. _exit leaves the
    // child without running the test program's exit handlers or flushing its copied buffers.
    _exit(127);
  }
  // The parent's copy of the write end must go first, or the read loop would never see the end of
  // the output.
  close(out[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  // Waiting comes after reading to the end, so a child blocked on a full pipe cannot hang the
  // test.
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(text, Notice("pellhaus"));
}

// ---- the ELF file

template <typename T>
T At(const std::string& data, uint64_t offset) {
  T v{};
  // A read past the end is recorded as a failure and yields a zeroed value, so the caller goes on
  // and can report more.
  if (offset + sizeof(T) > data.size()) {
    ADD_FAILURE() << "read past the end at " << offset;
    return v;
  }
  // Copied rather than cast, because zip headers may start at any byte and T may need alignment.
  std::memcpy(&v, data.data() + offset, sizeof(T));
  return v;
}

// The name stays empty until LoadElf has found the name table, which is itself one of the
// sections.
struct Section {
  std::string name;
  Elf64_Shdr header;
};

struct ElfFile {
  std::string bytes;
  Elf64_Ehdr header{};
  std::vector<Section> sections;

  // The pointer leads into `sections`, so it is valid only while this ElfFile lives and the vector
  // is unchanged.
  const Section* Find(const std::string& name) const {
    for (const auto& s : sections)
      if (s.name == name) return &s;
    return nullptr;
  }
};

// Works in two passes: first the headers, entry i at e_shoff + i * e_shentsize, then the names,
// which can be looked up only once the header of the name table is known.
ElfFile LoadElf() {
  ElfFile f;
  f.bytes = ReadFile(kProgram);
  f.header = At<Elf64_Ehdr>(f.bytes, 0);
  for (unsigned i = 0; i < f.header.e_shnum; ++i)
    f.sections.push_back({"", At<Elf64_Shdr>(f.bytes, f.header.e_shoff + uint64_t{i} * f.header.e_shentsize)});
  if (f.header.e_shstrndx < f.sections.size()) {
    const auto& names = f.sections[f.header.e_shstrndx].header;
    for (auto& s : f.sections) {
      // sh_name is an offset within the name table, and the name runs from there to the next zero
      // byte. A name that would start past the end of the file stays empty.
      uint64_t at = names.sh_offset + s.header.sh_name;
      if (at < f.bytes.size()) s.name = f.bytes.c_str() + at;
    }
  }
  return f;
}

// Empty when the section is absent or runs past the file; ReadArchive then reports the archive as
// too small.
std::string ZipSection(const ElfFile& f) {
  const Section* zip = f.Find(".zip");
  if (!zip || zip->header.sh_offset + zip->header.sh_size > f.bytes.size()) return {};
  return f.bytes.substr(zip->header.sh_offset, zip->header.sh_size);
}

TEST(PellhausElf, IsA64BitExecutableNeedingTheCLibraryAlone) {
  auto f = LoadElf();
  ASSERT_EQ(std::memcmp(f.header.e_ident, ELFMAG, SELFMAG), 0);
  EXPECT_EQ(f.header.e_ident[EI_CLASS], ELFCLASS64);
  EXPECT_EQ(f.header.e_ident[EI_DATA], ELFDATA2LSB);
  EXPECT_EQ(f.header.e_machine, EM_X86_64);
  // ET_EXEC means a program linked to a fixed address; a position-independent one would be ET_DYN.
  EXPECT_EQ(f.header.e_type, ET_EXEC);

  const Section* interp = f.Find(".interp");
  ASSERT_NE(interp, nullptr);
  EXPECT_STREQ(f.bytes.c_str() + interp->header.sh_offset, "/lib64/ld-linux-x86-64.so.2");

  auto r = RunProgram({"readelf", "-dW", kProgram});
  ASSERT_EQ(r.status, 0) << r.err;
  std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
  std::vector<std::string> libs;
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), needed), end; it != end; ++it) libs.push_back((*it)[1]);
  // The whole list is compared, so one more library, such as a C++ runtime, fails the test.
  EXPECT_EQ(libs, std::vector<std::string>{"libc.so.6"});
}

TEST(PellhausElf, ZipSectionIsUnloadedAndLastBeforeTheNameTable) {
  auto f = LoadElf();
  const Section* zip = f.Find(".zip");
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(zip->header.sh_type, SHT_PROGBITS);
  // Without SHF_ALLOC the section is not part of the memory image: the archive lies in the file
  // but is not loaded when the program runs.
  EXPECT_EQ(zip->header.sh_flags, 0u);
  EXPECT_EQ(zip->header.sh_addr, 0u);
  EXPECT_EQ(zip->header.sh_addralign, 1u);

  // Every other section of the program lies before it; the section-name table
  // and the section header table follow it and end the file.
  const uint64_t zipEnd = zip->header.sh_offset + zip->header.sh_size;
  const Section& names = f.sections.at(f.header.e_shstrndx);
  EXPECT_EQ(names.name, ".shstrtab");
  for (const auto& s : f.sections) {
    // SHT_NOBITS sections such as .bss take no bytes in the file, so their offset plus size says
    // nothing about the layout.
    if (&s == zip || &s == &names || s.header.sh_type == SHT_NULL || s.header.sh_type == SHT_NOBITS) continue;
    EXPECT_LE(s.header.sh_offset + s.header.sh_size, zip->header.sh_offset) << s.name;
  }
  EXPECT_GE(names.header.sh_offset, zipEnd);
  EXPECT_GE(f.header.e_shoff, names.header.sh_offset + names.header.sh_size);
  // The header table ends exactly at the last byte, so nothing may be appended to the finished
  // program.
  EXPECT_EQ(f.header.e_shoff + uint64_t{f.header.e_shnum} * f.header.e_shentsize, f.bytes.size());

  // And readelf reads it the same way: PROGBITS, address 0, no flags, alignment 1.
  auto r = RunProgram({"readelf", "-SW", kProgram});
  ASSERT_EQ(r.status, 0) << r.err;
  // The columns after the type are address, offset, size, entry size 00, flags, link 0, info 0 and
  // alignment 1. The flags column is blank and is swallowed by the spaces; a flag letter would
  // break the match.
  EXPECT_TRUE(
      std::regex_search(r.out, std::regex(R"(\] \.zip\s+PROGBITS\s+0{16} [0-9a-f]+ [0-9a-f]+ 00\s+0\s+0\s+1\n)")))
      << r.out;
}

TEST(PellhausElf, LastBlockHoldsTheArchiveEndAndNoParameterBlock) {
  auto f = LoadElf();
  // Guards the unsigned subtraction below, which would wrap for a shorter file.
  ASSERT_GT(f.bytes.size(), 4096u);
  const std::string tail = f.bytes.substr(f.bytes.size() - 4096);
  EXPECT_EQ(tail.find("ZORVANISTARTINJ"), std::string::npos);
  const Section* zip = f.Find(".zip");
  ASSERT_NE(zip, nullptr);
  // The archive's last 22 bytes are its end record. In a file of 10,000 bytes it must start at
  // 5,904 or later, so a search of the last 4096 bytes finds it whole.
  EXPECT_GE(zip->header.sh_offset + zip->header.sh_size - 22, f.bytes.size() - 4096);
}

// ---- the archive

struct ZipEntry {
  std::string name;
  // These fields and the name are taken from the central directory; ReadArchive checks that the
  // local header says the same.
  uint16_t flags, method;
  uint32_t crc, packed, size, localOffset;
  std::string data;  // inflated
};

std::string Inflate(const std::string& packed, uint32_t size) {
  std::string out(size, '\0');
  z_stream z{};
  // Negative window bits select raw deflate data: a zip entry has no zlib header or checksum
  // around it.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return "<inflateInit2 failed>";
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  // All three must hold: the stream ended, it gave exactly the stated size, and no packed byte is
  // left over.
  bool ok = rc == Z_STREAM_END && z.total_out == size && z.avail_in == 0;
  inflateEnd(&z);
  // The marker text takes the place of the data, so the size or CRC check in ReadArchive fails for
  // that entry.
  return ok ? out : "<inflate failed>";
}

// Reads the archive through its central directory, checking each local header
// against its central entry on the way.
std::vector<ZipEntry> ReadArchive(const std::string& zip) {
  std::vector<ZipEntry> entries;
  // 22 bytes is the end record alone, the smallest possible archive.
  if (zip.size() < 22) {
    ADD_FAILURE() << "archive too small";
    return entries;
  }
  // Holds only for an archive without a comment, which would follow the end record; the comment
  // length is checked to be 0 below.
  const uint64_t end = zip.size() - 22;
  EXPECT_EQ(At<uint32_t>(zip, end), 0x06054b50u) << "end record is not the last 22 bytes";
  EXPECT_EQ(At<uint16_t>(zip, end + 4), 0);  // this disk
  EXPECT_EQ(At<uint16_t>(zip, end + 6), 0);  // central directory's disk
  const uint16_t count = At<uint16_t>(zip, end + 10);
  EXPECT_EQ(At<uint16_t>(zip, end + 8), count);
  const uint32_t cdSize = At<uint32_t>(zip, end + 12), cdOffset = At<uint32_t>(zip, end + 16);
  // The central directory must touch the end record. Offsets count from the first byte of the
  // section, not of the program file.
  EXPECT_EQ(uint64_t{cdOffset} + cdSize, end);
  EXPECT_EQ(At<uint16_t>(zip, end + 20), 0) << "archive comment";

  uint64_t p = cdOffset;
  // The second condition stops a wrong count from leading past the directory: the 46 fixed bytes
  // of an entry must fit before the end record.
  for (unsigned i = 0; i < count && p + 46 <= end; ++i) {
    EXPECT_EQ(At<uint32_t>(zip, p), 0x02014b50u);
    ZipEntry e;
    e.flags = At<uint16_t>(zip, p + 8);
    e.method = At<uint16_t>(zip, p + 10);
    e.crc = At<uint32_t>(zip, p + 16);
    e.packed = At<uint32_t>(zip, p + 20);
    e.size = At<uint32_t>(zip, p + 24);
    const uint16_t nameLen = At<uint16_t>(zip, p + 28), extraLen = At<uint16_t>(zip, p + 30),
                   commentLen = At<uint16_t>(zip, p + 32);
    e.localOffset = At<uint32_t>(zip, p + 42);
    e.name = zip.substr(p + 46, nameLen);
    // Steps over the fixed part and the three variable ones: "bg/" without extra field or comment
    // moves on by 49 bytes.
    p += 46u + nameLen + extraLen + commentLen;

    const uint64_t l = e.localOffset;
    EXPECT_EQ(At<uint32_t>(zip, l), 0x04034b50u) << e.name;
    EXPECT_EQ(At<uint16_t>(zip, l + 6), e.flags) << e.name;
    EXPECT_EQ(At<uint16_t>(zip, l + 8), e.method) << e.name;
    EXPECT_EQ(At<uint32_t>(zip, l + 14), e.crc) << e.name;
    EXPECT_EQ(At<uint32_t>(zip, l + 18), e.packed) << e.name;
    EXPECT_EQ(At<uint32_t>(zip, l + 22), e.size) << e.name;
    const uint16_t localName = At<uint16_t>(zip, l + 26), localExtra = At<uint16_t>(zip, l + 28);
    EXPECT_EQ(zip.substr(l + 30, localName), e.name);
    // The local header has its own extra field, whose length may differ from the central one, so
    // the data is located with the local lengths.
    const uint64_t dataAt = l + 30 + localName + localExtra;
    // Checked before the data is cut out, since substr would quietly return fewer bytes at the end
    // of the archive.
    if (dataAt + e.packed > cdOffset) {
      ADD_FAILURE() << e.name << ": data runs into the central directory";
      break;
    }
    const std::string packed = zip.substr(dataAt, e.packed);
    // Method 8 is deflate; other data is taken as stored, and the size and CRC checks then judge
    // it.
    e.data = e.method == 8 ? Inflate(packed, e.size) : packed;
    EXPECT_EQ(e.data.size(), e.size) << e.name;
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())), e.crc)
        << e.name;
    entries.push_back(std::move(e));
  }
  // Having taken `count` entries, the walk must stand right at the end record; a gap or a
  // miscounted entry shows here.
  EXPECT_EQ(p, end) << "central directory size";
  return entries;
}

// The 24 languages that have a directory of their own. English is not among them: its files lie at
// the root of the archive.
const std::vector<std::string> kLanguages = {"bg", "cs",    "da", "de", "es", "fi", "fr", "hu",
                                             "id", "it",    "ja", "ko", "ms", "nb", "nl", "pl",
                                             "pt", "pt_BR", "ru", "sr", "sv", "tr", "zh", "zh_TW"};

// The directory entry comes before its two files, as the archive must list them.
std::vector<std::string> LanguageDir(const std::string& lang) {
  return {lang + "/", lang + "/pellhaus_Fennwave.msg", lang + "/resource.xml"};
}

// The entries in the order the archive must hold them (case-insensitive).
std::vector<std::string> ExpectedNames() {
  std::vector<std::string> n;
  // Letter case is ignored but punctuation counts: "locales" precedes "MorvantideAgent", "pt/"
  // precedes "pt_BR/" ('/' sorts before '_'), and the "trelmod26_modules-" package precedes ".lst"
  // ('-' before '.').
  auto langs = [&](std::initializer_list<const char*> ls) {
    for (const char* l : ls)
      for (auto& x : LanguageDir(l)) n.push_back(x);
  };
  langs({"bg", "cs", "da", "de"});
  n.insert(n.end(), {"dkms-2.8.1.3-99.noarch.rpm", "dkms20-2.0.21-1.noarch.rpm"});
  langs({"es", "fi", "fr", "hu", "id", "it", "ja", "ko"});
  n.insert(n.end(), {"locales", "MorvantideAgent-12.5.22750-1.x86_64.rpm"});
  langs({"ms", "nb", "nl"});
  n.push_back("pellhaus_Fennwave.msg");
  langs({"pl", "pt", "pt_BR"});
  n.push_back("resource.xml");
  langs({"ru", "sr", "sv", "tr"});
  n.insert(n.end(), {"trelmod26_modules-0.7.130-1.noarch.rpm", "trelmod26_modules.lst", "Vers.ion",
                     "VudireZavezOrerivo-12.5.22750-1.x86_64.rpm"});
  langs({"zh", "zh_TW"});
  n.push_back("ZivezIdeROD-12.5.22750-1.x86_64.rpm");
  return n;
}

class PellhausArchive : public ::testing::Test {
 protected:
  // The program is read and its archive unpacked once for all tests of the suite, which only read
  // the shared copies. Header and CRC mismatches are therefore reported here, not in a single
  // test.
  static void SetUpTestSuite() {
    zip_ = new std::string(ZipSection(LoadElf()));
    entries_ = new std::vector<ZipEntry>(ReadArchive(*zip_));
  }
  static void TearDownTestSuite() {
    delete zip_;
    delete entries_;
  }
  static const ZipEntry* Entry(const std::string& name) {
    for (const auto& e : *entries_)
      if (e.name == name) return &e;
    return nullptr;
  }
  // A missing entry is recorded as a failure and read as empty text, so the caller's comparison
  // still runs.
  static std::string Data(const std::string& name) {
    const ZipEntry* e = Entry(name);
    if (!e) ADD_FAILURE() << "no entry " << name;
    return e ? e->data : std::string();
  }
  static inline std::string* zip_ = nullptr;
  static inline std::vector<ZipEntry>* entries_ = nullptr;
};

TEST_F(PellhausArchive, HoldsTheEntriesInOrderFilesDeflatedDirectoriesStored) {
  auto expected = ExpectedNames();
  // 24 languages with 3 entries each make 72, and 11 entries lie at the root.
  ASSERT_EQ(expected.size(), 83u);
  std::vector<std::string> names;
  for (const auto& e : *entries_) {
    names.push_back(e.name);
    // The root catalogue is the one file stored without compression; it has no bytes to compress.
    const bool storedKind = e.name.back() == '/' || e.name == "pellhaus_Fennwave.msg";
    EXPECT_EQ(e.method, storedKind ? 0 : 8) << e.name;
    // Bit 0 marks encryption, bit 3 sizes that follow the data instead of standing in the local
    // header.
    EXPECT_EQ(e.flags & 0x9, 0) << e.name << ": encrypted or with a data descriptor";
  }
  EXPECT_EQ(names, expected);
}

// The installer's own reader finds the archive through the section table
// alone and reads every file entry, by name and language, as stored.
TEST_F(PellhausArchive, TheInstallersZipReaderReadsEveryEntry) {
  auto f = LoadElf();
  const Section* section = f.Find(".zip");
  ASSERT_NE(section, nullptr);
  zip_file_impl* archive = OpenZipArchive(new BufferFile(f.bytes));
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->ArchiveOffset(), static_cast<int64_t>(section->header.sh_offset));
  EXPECT_EQ(archive->EntryCount(), 83u);
  for (const auto& e : *entries_) {
    if (e.name.back() == '/') continue;
    const auto slash = e.name.find('/');
    // Entries at the root are asked for as "en"; "pt_BR/resource.xml" is asked for as
    // "resource.xml" in "pt_BR".
    const std::string language = slash == std::string::npos ? "en" : e.name.substr(0, slash);
    const std::string name = slash == std::string::npos ? e.name : e.name.substr(slash + 1);
    std::unique_ptr<si_file> entry(CreateSIFileWrapper(ZipOpenFile(archive, name.c_str(), language.c_str())));
    ASSERT_TRUE(entry) << e.name;
    std::string data, buffer(4096, '\0');
    // Starts at 1 only to enter the loop; Read then sets the count, and 0 ends it. Whether a
    // failure ended it is asked separately below.
    for (uint64_t count = 1; count > 0;) {
      entry->Read(buffer.data(), buffer.size(), count);
      data.append(buffer.data(), count);
    }
    EXPECT_FALSE(entry->HoldsFailure()) << e.name;
    // Compared inside EXPECT_TRUE, so a mismatch does not print the binary contents of a package.
    EXPECT_TRUE(data == e.data) << e.name;
  }
  ZipCloseArchive(archive);
}

TEST_F(PellhausArchive, UnzipListsTheSameEntriesAndFindsNoErrors) {
  ScratchDir scratch("pellhaus");
  // The section alone is a complete zip file, because its offsets count from its own first byte.
  WriteFile(scratch / "section.zip", *zip_);
  auto list = RunProgram({"unzip", "-Z1", scratch / "section.zip"});
  ASSERT_EQ(list.status, 0) << list.err;
  std::vector<std::string> names;
  std::istringstream in(list.out);
  for (std::string line; std::getline(in, line);) names.push_back(line);
  EXPECT_EQ(names, ExpectedNames());

  auto lv = RunProgram({"unzip", "-l", scratch / "section.zip"});
  EXPECT_EQ(lv.status, 0) << lv.err;
  EXPECT_NE(lv.out.find(" 83 files"), std::string::npos) << lv.out;

  auto test = RunProgram({"unzip", "-tq", scratch / "section.zip"});
  EXPECT_EQ(test.status, 0) << test.out << test.err;

  // Run on the program itself, as its notice says, unzip still reads the archive.
  auto whole = RunProgram({"unzip", "-tq", kProgram});
  // unzip exits with 1 for warnings, which the program bytes around the archive can cause; 2 and
  // above are errors.
  EXPECT_LE(whole.status, 1) << whole.out << whole.err;
  EXPECT_NE(whole.out.find("No errors detected"), std::string::npos) << whole.out;
}

TEST_F(PellhausArchive, VersionLocalesAndRootCatalogue) {
  EXPECT_EQ(Data("Vers.ion"),
            "MAJOR_VERSION=12\r\nMINOR_VERSION=5\r\nPATCH_VERSION=1\r\nBUILD_NUMBER=22750\r\n\r\n\r\n\r\n\r\n\r\n");
  // Lines of 18, 17, 17 and 20 bytes with their CR LF make 72, and five empty lines add 10.
  EXPECT_EQ(Data("Vers.ion").size(), 82u);
  // English plus the 24 directory languages, in an order of its own that differs from the
  // archive's.
  EXPECT_EQ(Data("locales"), "en,bg,cs,da,de,es,fr,ko,id,it,hu,ms,nl,ja,nb,pl,pt,pt_BR,ru,fi,sr,sv,tr,zh,zh_TW");
  const ZipEntry* root = Entry("pellhaus_Fennwave.msg");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->size, 0u);
}

TEST_F(PellhausArchive, KernelListHas51SortedReleases) {
  const std::string list = Data("trelmod26_modules.lst");
  ASSERT_FALSE(list.empty());
  // Checked apart, because getline returns a last line without its newline just the same.
  EXPECT_EQ(list.back(), '\n');
  std::vector<std::string> lines;
  std::istringstream in(list);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_EQ(lines.front(), "2.6.18-128.7.1.el5");
  EXPECT_EQ(lines.back(), "4.18.0-80.el8.x86_64");
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
  // is_sorted accepts equal neighbours, so the set is what rules out a release listed twice.
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), 51u);

  // Counts the lines that begin with `prefix` and end with `suffix`; an empty suffix fits every
  // line.
  auto count = [&](const std::string& prefix, const std::string& suffix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind(prefix, 0) == 0 && l.size() >= suffix.size() &&
             l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0;
    });
  };
  EXPECT_EQ(count("2.6.18-", "el5"), 14);
  EXPECT_EQ(count("2.6.32-", "el6.i686"), 11);
  EXPECT_EQ(count("2.6.32-", "el6.x86_64"), 11);
  // 14, 11, 11 and 14 make 50; the 51st line is the el8 release checked as the last one above.
  EXPECT_EQ(count("3.10.0-", "el7.i686") + count("3.10.0-", "el7.x86_64"), 14);
  // Each 2.6.32 release comes for both architectures.
  for (const auto& l : lines) {
    if (l.rfind("2.6.32-", 0) == 0 && l.ends_with(".i686")) {
      // Cutting four characters removes "i686" but keeps the dot before it. With 11 distinct names
      // on each side, the pairing holds in both directions.
      EXPECT_EQ(count(l.substr(0, l.size() - 4) + "x86_64", ""), 1) << l;
    }
  }
}

TEST_F(PellhausArchive, ResourceDocumentNamesStringsAndPayload) {
  ScratchDir scratch("pellhaus");
  WriteFile(scratch / "resource.xml", Data("resource.xml"));
  auto xpath = [&](const std::string& expr) {
    auto r = RunProgram({"xmllint", "--xpath", expr, scratch / "resource.xml"});
    EXPECT_EQ(r.status, 0) << expr << ": " << r.err;
    // Takes off the line end that xmllint may print after the result, so the values compare
    // exactly.
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  };
  EXPECT_EQ(xpath("count(/resource/string)"), "4");
  // Counted rather than read with string(), which gives an empty text for a missing element too.
  EXPECT_EQ(xpath("count(/resource/string[@name='ZORVANI_INTERNAL'][.=''])"), "1");
  EXPECT_EQ(xpath("string(/resource/string[@name='install_data_dir'])"), "Fennwave");
  EXPECT_EQ(xpath("string(/resource/string[@name='rpm_name32'])"), "ZorvaniFennwaveLinux");
  EXPECT_EQ(xpath("string(/resource/string[@name='rpm_name64'])"), "ZorvaniFennwaveLinux64");
  // Files that follow the last string are counted, so a file element placed among the strings
  // would make the number too small.
  EXPECT_EQ(xpath("count(/resource/string[last()]/following-sibling::file)"), "8");
  std::set<std::string> hrefs;
  // XPath positions start at 1. A repeated href would shrink the set and fail the comparison with
  // the payload: six packages and two plain files.
  for (int i = 1; i <= 8; ++i) hrefs.insert(xpath("string(/resource/file[" + std::to_string(i) + "]/@href)"));
  std::set<std::string> payload = {"trelmod26_modules.lst", "Vers.ion"};
  for (const auto& e : *entries_)
    if (e.name.ends_with(".rpm")) payload.insert(e.name);
  EXPECT_EQ(hrefs, payload);

  for (const auto& lang : kLanguages) EXPECT_EQ(Data(lang + "/resource.xml"), Data("resource.xml")) << lang;
}

TEST_F(PellhausArchive, LanguageCataloguesHave51TextsWithStamp51) {
  std::set<std::string> distinct;
  for (const auto& lang : kLanguages) {
    SCOPED_TRACE(lang);
    const std::string cat = Data(lang + "/pellhaus_Fennwave.msg");
    ASSERT_GE(cat.size(), 8u + 4 * 51);
    // A catalogue starts with its total size and the stamp, 4 bytes each; then come 51 distances
    // of 4 bytes, then the texts from byte 8 + 204 = 212 on.
    EXPECT_EQ(At<uint32_t>(cat, 0), cat.size());
    EXPECT_EQ(At<uint32_t>(cat, 4), 51u);
    const uint64_t pool = 8 + 4 * 51;
    EXPECT_EQ(8 + At<uint32_t>(cat, 8), pool) << "first text does not follow the 51 entries";
    for (uint64_t k = 0; k < 51; ++k) {
      // Each distance counts from its own entry, as in GetMessageTextRaw: entry 0 lies at byte 8,
      // so a distance of 204 leads to byte 212.
      const uint64_t text = 8 + 4 * k + At<uint32_t>(cat, 8 + 4 * k);
      ASSERT_GE(text, pool);
      // Steps through the text in 2-byte units up to the zero unit that ends it, without reading
      // past the catalogue.
      uint64_t q = text;
      while (q + 2 <= cat.size() && At<uint16_t>(cat, q) != 0) q += 2;
      ASSERT_LE(q + 2, cat.size()) << "text " << k << " not ended inside the catalogue";
    }
    // Equal catalogues fall together in the set, so a language that carries another one's texts
    // makes it smaller than the list.
    distinct.insert(cat);
  }
  EXPECT_EQ(distinct.size(), kLanguages.size()) << "some languages share one catalogue";
}

TEST_F(PellhausArchive, EveryPackageReadsWithRpmUnderItsOwnName) {
  ScratchDir scratch("pellhaus");
  int packages = 0;
  for (const auto& e : *entries_) {
    if (!e.name.ends_with(".rpm")) continue;
    ++packages;
    WriteFile(scratch / e.name, e.data);
    // A private database, so the query leaves the machine's alone.
    auto r = RunProgram({"rpm", "--dbpath", scratch / "db", "-qp", "--qf", "%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm",
                         scratch / e.name});
    EXPECT_EQ(r.status, 0) << e.name << ": " << r.err;
    // The name built from the package's own header must equal its entry name, so a renamed or
    // swapped package is noticed.
    EXPECT_EQ(r.out, e.name);
  }
  // Without this count the test would pass on an archive that holds no package at all.
  EXPECT_EQ(packages, 6);
}

}  // namespace

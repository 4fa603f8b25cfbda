#include "products/pondrel/install/msi/linux_install/elf_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>

#include "core/linex/linux_misc.h"

namespace {

constexpr std::uint64_t kCopyBuffer = 4096;
// stdio's buffer of each stream: fewer system calls for the same constant memory.
constexpr std::size_t kStreamBuffer = 1 << 16;
// Flags from bit 31 up mark sections that have no place in a program copy.
constexpr std::uint64_t kDroppedFlags = ~std::uint64_t{0} << 31;

// offset + count * size lies inside [0, limit], without overflow.
bool TableFits(std::uint64_t offset, std::uint64_t count, std::uint64_t size, std::uint64_t limit) {
  if (offset > limit) return false;
  if (size != 0 && count > (limit - offset) / size) return false;
  return true;
}

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
  if (alignment <= 1) return value;
  std::uint64_t rest = value % alignment;
  return rest == 0 ? value : value + (alignment - rest);
}

// Seeks only when the stream is elsewhere: a seek drops stdio's buffer, and
// copies run sequentially.
bool SeekTo(FILE* stream, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  if (ftello(stream) == static_cast<off_t>(offset)) return true;
  return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

template <typename Header>
Header HeaderAt(const std::vector<unsigned char>& table, std::size_t index, std::size_t stride) {
  Header header;
  std::memcpy(&header, table.data() + index * stride, sizeof header);
  return header;
}

template <typename Header>
void StoreHeader(std::vector<unsigned char>& table, std::size_t index, std::size_t stride, const Header& header) {
  std::memcpy(table.data() + index * stride, &header, sizeof header);
}

}  // namespace

std::unique_ptr<ElfImage> ElfImage::Open(const char* path) {
  std::unique_ptr<ElfImage> image(new ElfImage());
  image->m_input = std::fopen(path, "rbe");
  if (image->m_input == nullptr) return nullptr;
  std::setvbuf(image->m_input, nullptr, _IOFBF, kStreamBuffer);
  struct stat info;
  if (fstat(fileno(image->m_input), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  image->m_fileSize = static_cast<std::uint64_t>(info.st_size);

  Elf64_Ehdr& h = image->m_header;
  if (image->ReadAt(&h, 0, sizeof h) != sizeof h) return nullptr;
  const unsigned char ident[] = {ELFMAG0, ELFMAG1, ELFMAG2, ELFMAG3, ELFCLASS64, ELFDATA2LSB, EV_CURRENT};
  if (std::memcmp(h.e_ident, ident, sizeof ident) != 0 || h.e_version != EV_CURRENT || h.e_ehsize < sizeof h) {
    return nullptr;
  }
  // Every field this image reads must lie inside each table entry.
  if (h.e_shentsize < sizeof(Elf64_Shdr) || h.e_shnum == 0) return nullptr;
  if (h.e_phnum != 0 && h.e_phentsize < sizeof(Elf64_Phdr)) return nullptr;
  if (!TableFits(h.e_shoff, h.e_shnum, h.e_shentsize, image->m_fileSize) ||
      !TableFits(h.e_phoff, h.e_phnum, h.e_phentsize, image->m_fileSize)) {
    return nullptr;
  }
  const std::uint64_t sectionTable = std::uint64_t{h.e_shnum} * h.e_shentsize;
  image->m_sectionHeaders.resize(sectionTable);
  if (image->ReadAt(image->m_sectionHeaders.data(), h.e_shoff, sectionTable) != sectionTable) return nullptr;

  if (h.e_shstrndx >= h.e_shnum) return nullptr;
  Elf64_Shdr names = HeaderAt<Elf64_Shdr>(image->m_sectionHeaders, h.e_shstrndx, h.e_shentsize);
  if (!TableFits(names.sh_offset, 1, names.sh_size, image->m_fileSize)) return nullptr;
  image->m_sectionNames.resize(names.sh_size);
  if (image->ReadAt(image->m_sectionNames.data(), names.sh_offset, names.sh_size) != names.sh_size) return nullptr;

  const std::uint64_t programTable = std::uint64_t{h.e_phnum} * h.e_phentsize;
  image->m_programHeaders.resize(programTable);
  if (image->ReadAt(image->m_programHeaders.data(), h.e_phoff, programTable) != programTable) return nullptr;

  // What a copy reads of sections and segments lies inside the file, so a
  // damaged source is refused before anything is written.
  for (std::size_t i = 0; i < h.e_shnum; ++i) {
    Elf64_Shdr s = HeaderAt<Elf64_Shdr>(image->m_sectionHeaders, i, h.e_shentsize);
    if (s.sh_type != SHT_NOBITS && s.sh_size != 0 && !TableFits(s.sh_offset, 1, s.sh_size, image->m_fileSize))
      return nullptr;
  }
  for (std::size_t i = 0; i < h.e_phnum; ++i) {
    Elf64_Phdr p = HeaderAt<Elf64_Phdr>(image->m_programHeaders, i, h.e_phentsize);
    if (p.p_type == PT_LOAD && p.p_filesz != 0 && !TableFits(p.p_offset, 1, p.p_filesz, image->m_fileSize))
      return nullptr;
  }
  return image;
}

ElfImage::~ElfImage() {
  if (m_output != nullptr) SafeFclose(m_output);
  if (m_input != nullptr) SafeFclose(m_input);
}

std::uint64_t ElfImage::ReadAt(void* buffer, std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return 0;
  if (!SeekTo(m_input, offset)) return 0;
  return std::fread(buffer, 1, length, m_input);
}

std::uint64_t ElfImage::WriteAt(const void* buffer, std::uint64_t offset, std::uint64_t length) {
  if (m_output == nullptr || !SeekTo(m_output, offset)) return 0;
  std::uint64_t written = std::fwrite(buffer, 1, length, m_output);
  m_end = std::max(m_end, offset + written);
  return written;
}

std::uint64_t ElfImage::CopyRange(std::uint64_t from, std::uint64_t to, std::uint64_t length) {
  unsigned char buffer[kCopyBuffer];
  std::uint64_t done = 0;
  while (done < length) {
    const std::uint64_t chunk = std::min(kCopyBuffer, length - done);
    if (ReadAt(buffer, from + done, chunk) != chunk) break;
    const std::uint64_t written = WriteAt(buffer, to + done, chunk);
    done += written;
    if (written != chunk) break;
  }
  return done;
}

bool ElfImage::InsideLoadedImage(std::uint64_t offset) const {
  for (std::size_t i = 0; i < m_header.e_phnum; ++i) {
    Elf64_Phdr p = HeaderAt<Elf64_Phdr>(m_programHeaders, i, m_header.e_phentsize);
    if (p.p_offset <= offset && offset - p.p_offset < p.p_filesz) return true;
  }
  return false;
}

bool ElfImage::CopySection(Elf64_Shdr& header) {
  if (header.sh_type == SHT_NOBITS) return true;
  const std::uint64_t target = AlignUp(m_end, header.sh_addralign);
  if (header.sh_offset < target || InsideLoadedImage(header.sh_offset)) {
    return CopyRange(header.sh_offset, header.sh_offset, header.sh_size) == header.sh_size;
  }
  if (CopyRange(header.sh_offset, target, header.sh_size) != header.sh_size) return false;
  header.sh_offset = target;
  return true;
}

bool ElfImage::WriteBody() {
  // The copy's own header and section table; this image keeps the source's.
  Elf64_Ehdr header = m_header;
  const std::size_t stride = header.e_shentsize;
  std::vector<unsigned char> sections;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < m_header.e_shnum; ++i) {
    Elf64_Shdr s = HeaderAt<Elf64_Shdr>(m_sectionHeaders, i, stride);
    if ((s.sh_flags & kDroppedFlags) != 0) {
      if (i < m_header.e_shstrndx) --header.e_shstrndx;
      if (i == m_header.e_shstrndx) header.e_shstrndx = SHN_UNDEF;
      continue;
    }
    sections.insert(sections.end(), m_sectionHeaders.begin() + i * stride, m_sectionHeaders.begin() + (i + 1) * stride);
    ++kept;
  }
  header.e_shnum = static_cast<Elf64_Half>(kept);

  // Every loadable segment whole and in place, so the loaded image is the
  // source's byte for byte, also where no section covers it.
  for (std::size_t i = 0; i < m_header.e_phnum; ++i) {
    Elf64_Phdr p = HeaderAt<Elf64_Phdr>(m_programHeaders, i, m_header.e_phentsize);
    if (p.p_type == PT_LOAD && CopyRange(p.p_offset, p.p_offset, p.p_filesz) != p.p_filesz) return false;
  }
  // The program header table and the ELF header keep their places before any
  // section moves: a file whose segments do not cover them (an object file)
  // would otherwise get a section laid out over them.
  const std::uint64_t programTable = std::uint64_t{m_header.e_phentsize} * m_header.e_phnum;
  if (CopyRange(m_header.e_phoff, m_header.e_phoff, programTable) != programTable) return false;
  m_end = std::max<std::uint64_t>(m_end, m_header.e_ehsize);
  // Sections in the order of their offsets: a section moved down never lands
  // where a later one is still to be copied in place.
  std::vector<std::size_t> order(kept);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return HeaderAt<Elf64_Shdr>(sections, a, stride).sh_offset < HeaderAt<Elf64_Shdr>(sections, b, stride).sh_offset;
  });
  for (std::size_t index : order) {
    Elf64_Shdr s = HeaderAt<Elf64_Shdr>(sections, index, stride);
    if (!CopySection(s)) return false;
    StoreHeader(sections, index, stride, s);
  }
  m_end = AlignUp(m_end, 8);
  header.e_shoff = m_end;
  if (WriteAt(sections.data(), header.e_shoff, sections.size()) != sections.size()) return false;
  if (WriteAt(&header, 0, sizeof header) != sizeof header) return false;
  // A header longer than the structure keeps its further bytes.
  const std::uint64_t extra = m_header.e_ehsize - sizeof header;
  return CopyRange(sizeof header, sizeof header, extra) == extra;
}

bool ElfImage::WriteCopy(const char* path) {
  m_end = 0;
  std::string temporary = std::string(path) + ".XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  if (fchmod(fd, 0755) != 0 || (m_output = fdopen(fd, "wb")) == nullptr) {
    close(fd);
    unlink(temporary.c_str());
    return false;
  }
  std::setvbuf(m_output, nullptr, _IOFBF, kStreamBuffer);
  bool ok = WriteBody();
  ok = std::fflush(m_output) == 0 && ok;
  ok = fsync(fileno(m_output)) == 0 && ok;
  ok = SafeFclose(m_output) == 0 && ok;
  m_output = nullptr;
  if (ok && rename(temporary.c_str(), path) == 0) return true;
  unlink(temporary.c_str());
  return false;
}

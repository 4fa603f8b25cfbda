#include "products/pondrel/install/msi/linux_install/elf_image.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>

#include "core/file/atomic_file.h"

namespace {

// The buffer of copies that the kernel cannot do itself.
constexpr std::size_t kCopyBuffer = std::size_t{1} << 20;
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

bool FitsOffset(std::uint64_t offset, std::uint64_t length) {
  return offset <= static_cast<std::uint64_t>(INT64_MAX) && length <= static_cast<std::uint64_t>(INT64_MAX) - offset;
}

// copy_file_range or sendfile cannot serve these files (another file
// system, an old kernel, a special file): the next way down does it.
bool KernelCopyUnavailable(int error) {
  return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == EBADF;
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
  image->m_input = open(path, O_RDONLY | O_CLOEXEC);
  if (image->m_input < 0) return nullptr;
  struct stat info;
  if (fstat(image->m_input, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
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
  if (m_output >= 0) close(m_output);
  if (m_input >= 0) close(m_input);
}

std::uint64_t ElfImage::ReadAt(void* buffer, std::uint64_t offset, std::uint64_t length) {
  if (!FitsOffset(offset, length)) return 0;
  std::uint64_t done = 0;
  while (done < length) {
    const ssize_t got =
        pread(m_input, static_cast<unsigned char*>(buffer) + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) m_error = errno;
    if (got <= 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  return done;
}

std::uint64_t ElfImage::WriteAt(const void* buffer, std::uint64_t offset, std::uint64_t length) {
  if (m_output < 0 || !FitsOffset(offset, length)) return 0;
  std::uint64_t done = 0;
  while (done < length) {
    const ssize_t put = pwrite(m_output, static_cast<const unsigned char*>(buffer) + done, length - done,
                               static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that stores nothing without an error has met a full device.
      m_error = put < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::uint64_t>(put);
  }
  m_end = std::max(m_end, offset + done);
  return done;
}

std::uint64_t ElfImage::CopyThroughBuffer(std::uint64_t from, std::uint64_t to, std::uint64_t length) {
  // The buffer is made only for a copy that needs it: zeroing 1 MiB and
  // faulting its pages in costs more than most kernel copies it follows.
  if (length == 0) return 0;
  if (m_buffer.empty()) m_buffer.resize(kCopyBuffer);
  std::uint64_t done = 0;
  while (done < length) {
    const std::uint64_t chunk = std::min<std::uint64_t>(m_buffer.size(), length - done);
    const std::uint64_t got = ReadAt(m_buffer.data(), from + done, chunk);
    const std::uint64_t written = WriteAt(m_buffer.data(), to + done, got);
    done += written;
    if (got != chunk || written != got) break;
  }
  return done;
}

std::uint64_t ElfImage::CopyWithinFileSystems(std::uint64_t from, std::uint64_t to, std::uint64_t length) {
  std::uint64_t done = 0;
  while (m_rangeCopy && done < length) {
    loff_t in = static_cast<loff_t>(from + done);
    loff_t out = static_cast<loff_t>(to + done);
    const ssize_t moved = copy_file_range(m_input, &in, m_output, &out, length - done, 0);
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0 && KernelCopyUnavailable(errno)) {
      m_rangeCopy = false;
      break;
    }
    if (moved < 0) {
      m_error = errno;
      m_failed = true;
      break;
    }
    // The source ends early: the caller sees the short count.
    if (moved == 0) {
      m_failed = true;
      break;
    }
    done += static_cast<std::uint64_t>(moved);
    m_end = std::max(m_end, to + done);
  }
  return done;
}

std::uint64_t ElfImage::CopyAcrossFileSystems(std::uint64_t from, std::uint64_t to, std::uint64_t length) {
  std::uint64_t done = 0;
  while (m_sendfile && done < length) {
    // sendfile writes at the output's own position.
    if (lseek(m_output, static_cast<off_t>(to + done), SEEK_SET) < 0) {
      m_error = errno;
      m_failed = true;
      break;
    }
    off_t in = static_cast<off_t>(from + done);
    const ssize_t moved = sendfile(m_output, m_input, &in, length - done);
    if (moved < 0 && errno == EINTR) continue;
    // Offsets are explicit on every way down, so the buffer takes over where
    // sendfile stopped.
    if (moved < 0 && KernelCopyUnavailable(errno)) {
      m_sendfile = false;
      break;
    }
    if (moved < 0) {
      m_error = errno;
      m_failed = true;
      break;
    }
    if (moved == 0) {
      m_failed = true;
      break;
    }
    done += static_cast<std::uint64_t>(moved);
    m_end = std::max(m_end, to + done);
  }
  return done;
}

std::uint64_t ElfImage::CopyRange(std::uint64_t from, std::uint64_t to, std::uint64_t length) {
  if (m_output < 0 || !FitsOffset(from, length) || !FitsOffset(to, length)) return 0;
  // The fastest copy the kernel offers for these two files, then the buffer
  // for whatever it could not move.
  m_failed = false;
  std::uint64_t done = CopyWithinFileSystems(from, to, length);
  if (!m_failed) done += CopyAcrossFileSystems(from + done, to + done, length - done);
  if (!m_failed) done += CopyThroughBuffer(from + done, to + done, length - done);
  return done;
}

bool ElfImage::InsideLoadedImage(std::uint64_t offset) const {
  for (std::size_t i = 0; i < m_header.e_phnum; ++i) {
    Elf64_Phdr p = HeaderAt<Elf64_Phdr>(m_programHeaders, i, m_header.e_phentsize);
    if (p.p_offset <= offset && offset - p.p_offset < p.p_filesz) return true;
  }
  return false;
}

bool ElfImage::InsideCopiedSegment(std::uint64_t offset, std::uint64_t length) const {
  if (!m_segmentsCopied) return false;
  for (std::size_t i = 0; i < m_header.e_phnum; ++i) {
    Elf64_Phdr p = HeaderAt<Elf64_Phdr>(m_programHeaders, i, m_header.e_phentsize);
    if (p.p_type == PT_LOAD && p.p_offset <= offset && offset - p.p_offset <= p.p_filesz &&
        length <= p.p_filesz - (offset - p.p_offset))
      return true;
  }
  return false;
}

bool ElfImage::CopySection(Elf64_Shdr& header) {
  if (header.sh_type == SHT_NOBITS) return true;
  // Its bytes came with their segment: in place already.
  if (InsideCopiedSegment(header.sh_offset, header.sh_size)) return true;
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
  m_segmentsCopied = true;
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
  m_segmentsCopied = false;
  m_error = 0;
  AtomicFile file;
  Common::Error error = file.Open(path, FileAttributes{0755});
  if (!error) {
    m_output = file.Descriptor();
    const bool written = WriteBody();
    m_output = -1;
    // A step that failed without saying why (a source cut short) reads as I/O.
    if (!written) error = file.WriteFailure(m_error != 0 ? m_error : EIO);
  }
  if (!error) error = file.Commit();
  if (!error) return true;
  m_error = SystemErrorOf(error);
  return false;
}

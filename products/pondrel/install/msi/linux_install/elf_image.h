#pragma once
// A little-endian ELF64 program file read for copying: WriteCopy writes an
// executable copy without the sections whose flags carry bits 31 and up
// (SHF_EXCLUDE and the processor-specific ones), every loadable segment
// byte for byte in place, the other sections laid out again after them and a
// new section header table. Data moves in the kernel (copy_file_range within
// a file system, sendfile across them) where it can, else through one 1 MiB
// buffer: memory stays constant.
#include <elf.h>

#include <cstdint>
#include <memory>
#include <vector>

class ElfImage {
 public:
  // Null when the file cannot be read as such an image: every header offset
  // and size is checked against the file's size first.
  static std::unique_ptr<ElfImage> Open(const char* path);
  ~ElfImage();
  ElfImage(const ElfImage&) = delete;
  ElfImage& operator=(const ElfImage&) = delete;

  // Bytes read at the input offset (0 when the seek fails).
  std::uint64_t ReadAt(void* buffer, std::uint64_t offset, std::uint64_t length);
  // Bytes written at the output offset; 0 without an output.
  std::uint64_t WriteAt(const void* buffer, std::uint64_t offset, std::uint64_t length);
  // Copies input [from, from + length) to output offset `to`; the bytes copied.
  std::uint64_t CopyRange(std::uint64_t from, std::uint64_t to, std::uint64_t length);
  // Copies one section, in place or moved to the end; false when short.
  bool CopySection(Elf64_Shdr& header);
  // Writes the copy with mode 0755 under a temporary name beside `path` and
  // renames it to `path` once whole; on failure nothing is left and
  // LastError() tells why. The image itself is not changed, so it can be
  // copied again.
  bool WriteCopy(const char* path);
  // The errno value of the last failed step (0 when none was recorded).
  int LastError() const { return m_error; }

 private:
  ElfImage() = default;
  bool InsideLoadedImage(std::uint64_t offset) const;
  // Whether [offset, offset + length) lies in a loadable segment this copy
  // has written whole already.
  bool InsideCopiedSegment(std::uint64_t offset, std::uint64_t length) const;
  // The copy's body into the open output; false at the first short step.
  bool WriteBody();

  // The ways of CopyRange, fastest first; each gives the bytes it copied and
  // sets m_failed when the copy must stop there (an error, a source cut
  // short), leaving the rest to the next way when it only cannot serve.
  std::uint64_t CopyWithinFileSystems(std::uint64_t from, std::uint64_t to, std::uint64_t length);
  std::uint64_t CopyAcrossFileSystems(std::uint64_t from, std::uint64_t to, std::uint64_t length);
  std::uint64_t CopyThroughBuffer(std::uint64_t from, std::uint64_t to, std::uint64_t length);

  int m_input = -1;
  int m_output = -1;
  int m_error = 0;
  bool m_rangeCopy = true;
  bool m_sendfile = true;
  bool m_failed = false;
  bool m_segmentsCopied = false;
  std::vector<unsigned char> m_buffer;
  std::uint64_t m_end = 0;
  std::uint64_t m_fileSize = 0;
  Elf64_Ehdr m_header{};
  std::vector<unsigned char> m_sectionHeaders;
  std::vector<unsigned char> m_sectionNames;
  std::vector<unsigned char> m_programHeaders;
};

#pragma once
// A zip archive as a read-only, flat directory of the file-object model.
//
// The archive is read through any random-access file: the ".zip" section of
// an ELF32/ELF64 file (offsets inside count from the section's start), or any
// other file whose tail holds the end-of-central-directory record. One disk,
// no zip64, entries stored (0) or deflated (8). The central directory is read
// once at opening and never changes; entries are sequential streams that
// verify their CRC-32 on the first read that finds the data exhausted.
//
// Every offset and length taken from the ELF and zip headers is checked
// against the file before anything is allocated or read; a bad value fails
// with 0x4000d.
//
// An archive is refused when an entry name holds NUL. An entry whose bytes
// (local header and data) overlap another entry's is refused when opened.
//
// Entry names are the stored bytes widened one by one to UTF-16. Lookups
// compare ASCII letters without regard to case, and a '\' asked for matches
// a stored '/'; they go through a name index built at opening, and of names
// stored twice the first stored wins.
#include <cstdint>
#include <memory>

#include "core/include/file/dir.h"

struct zip_file_state;

class zip_file_impl : public si_dir {
 public:
  // Takes ownership of the file in every case. On failure the archive keeps
  // its pending error and holds no central directory.
  explicit zip_file_impl(ri_file* file);
  // A view sharing the state of an open archive.
  explicit zip_file_impl(std::shared_ptr<zip_file_state> state);
  ~zip_file_impl() override;

  // Entries are sequential streams: their Seek operations are refused.
  ri_file* OpenI(const unsigned short* name, bool shared) override;
  ri_file* OpenI(iterator* entry, bool shared) override;
  ri_file* OpenI(const file_identifier* entry, bool shared) override;
  // Only "." is accepted (a view of the archive).
  i_dir* OpenDir(const unsigned short* name) override;
  i_dir* OpenDir(iterator* entry) override;
  i_dir* OpenDir(const file_identifier* entry) override;
  // A view of the archive, whatever the path; the path is not moved.
  i_dir* OpenParentDir(const unsigned short** path) override;
  iterator* GetIterator() override;
  iterator* GetIterator(const unsigned short* name) override;
  iterator* GetIterator(const file_identifier* entry) override;
  iterator* GetSelfIterator() override;
  uint8_t CompareDir(const i_dir* other) override;
  int CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;

  // File offset of the end-of-central-directory record, 0 when none was
  // found; the outcome is left as this archive's pending error.
  int64_t SearchCentralDir(ri_file& file);

  // The archive's first byte within its file (the ".zip" section's offset).
  int64_t ArchiveOffset() const;
  // The lowest file offset that the archive uses: its first entry's local
  // header, or its central directory when that comes first (0 when opening
  // failed). Every byte the archive reads lies from here to the file's end.
  uint64_t FirstUsedOffset() const;
  // Whether the entry the iterator (one of this archive's) stands on was
  // stored by a Unix zip as a symbolic link: its data is the link's target,
  // not a file.
  bool IsLinkEntry(iterator* entry) const;
  // Number of entries (0 when opening failed).
  uint32_t EntryCount() const;

  // Where the bytes of the stored entry `name` lie in the archive's file, for
  // using them in place: the data's file offset and its size (the CRC-32 is
  // not checked). False, with the outcome pending, for a missing or
  // compressed entry and for one whose local header disagrees with its
  // central record, does not fit the file or overlaps another entry.
  bool GetStoredEntryExtent(const unsigned short* name, uint64_t& offset, uint32_t& size);
  // The file the archive is read from, owned by the archive.
  ri_file* GetArchiveFile() const;

 private:
  void Construct();
  // Checks the records of the central directory block and builds the name
  // index and the entries' extents; false when the directory is refused.
  bool ReadDirectory(const uint8_t* block);

  std::shared_ptr<zip_file_state> m_state;
};

// Opens the archive held by the file, taking ownership of the file in every
// case; null when it holds no readable archive.
zip_file_impl* OpenZipArchive(ri_file* file);

#pragma once
// The zip-open interface: entries of an opened archive through plain
// functions over opaque handles, with errors handed across as error blobs.
// Every function accepts a null handle and then yields null or false.
//
// SIFileWrapper turns an entry handle back into an ordinary sequential input
// file, with the entry's own errors as its pending errors.
#include <cstdint>

#include "core/include/file/file.h"

class zip_file_impl;

// The entry `name` for `language` (the root for "en"), or with a null
// language the first copy along the language list, then the root. The handle
// may carry a pending error from opening the entry.
si_file* ZipOpenFile(zip_file_impl* archive, const char* name, const char* language);
void ZipCloseFile(si_file* entry);
// False when the handle holds a failure.
bool ZipGetFileSize(si_file* entry, uint64_t& size);
// Zip entries cannot be rewound: false, with 0x4000e pending.
bool ZipRewindFile(si_file* entry);
// Reads up to `length` bytes; count is stored unless the handle already held
// a failure. False when a failure is pending afterwards.
bool ZipReadFile(si_file* entry, void* buffer, uint32_t length, uint32_t& count);
// Takes the handle's pending error out as an error blob (array new, freed by
// the caller); null for a null handle.
uint8_t* ZipGetFileError(si_file* entry, uint32_t& size);
void ZipCloseArchive(zip_file_impl* archive);

class SIFileWrapper : public si_file {
 public:
  explicit SIFileWrapper(si_file* entry) : m_entry(entry) {}
  ~SIFileWrapper() override;
  void Read(void* buffer, uint64_t length, uint64_t& count) override;
  using i_file::Read;
  void Rewind() override;
  uint64_t Size() override;

 private:
  // The entry's error, read back from its blob; `own` when none comes back.
  void TakeEntryError(uint32_t own, const char* function);

  si_file* m_entry;
};

// A wrapper owning the handle; null for a null handle.
si_file* CreateSIFileWrapper(si_file* entry);

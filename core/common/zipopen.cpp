/*
 * Offers zip entries through plain functions and wraps such a handle as an ordinary input file
 * again. The functions report failure by a bool and leave the error pending in the entry. The
 * wrapper then fetches that error as a serialized blob, rebuilds it and makes it its own pending
 * error. After that its calls do nothing until the error is taken.
 */
#include "core/common/zipopen.h"

#include <algorithm>

#include "core/common/error.h"
#include "core/common/localized_resource.h"
#include "core/common/resource/message_table.h"
#include "core/file/zipfile.h"

si_file* ZipOpenFile(zip_file_impl* archive, const char* name, const char* language) {
  if (!archive) return nullptr;
  if (language) return OpenLocalizedResource(archive, name, language);
  return FindLocalizedResource(archive, name, nullptr, 0);
}

void ZipCloseFile(si_file* entry) { delete entry; }

bool ZipGetFileSize(si_file* entry, uint64_t& size) {
  if (!entry || entry->HoldsFailure()) return false;
  size = entry->Size();
  return !entry->HoldsFailure();
}

bool ZipRewindFile(si_file* entry) {
  if (!entry || entry->HoldsFailure()) return false;
  entry->Rewind();
  return !entry->HoldsFailure();
}

bool ZipReadFile(si_file* entry, void* buffer, uint32_t length, uint32_t& count) {
  // A handle that already failed is refused before count is touched, so callers set count
  // beforehand.
  if (!entry || entry->HoldsFailure()) return false;
  uint64_t got = 0;
  entry->Read(buffer, length, got);
  count = uint32_t(got);
  return !entry->HoldsFailure();
}

uint8_t* ZipGetFileError(si_file* entry, uint32_t& size) {
  if (!entry) return nullptr;
  // Taking the error clears it from the entry, and release hands the array to the caller.
  return Common::Error::Serialize(TakeFileError(*entry), size).release();
}

void ZipCloseArchive(zip_file_impl* archive) { delete archive; }

namespace {
#define ZIPOPEN_HERE(function) ::Common::MakeErrorLocation("core/common/zipopen", function, __LINE__)
}  // namespace

SIFileWrapper::~SIFileWrapper() { ZipCloseFile(m_entry); }

// Moves the entry's error into this wrapper. Without a blob, or with an empty error in it, the
// caller's own code and matching text are used, so a failed call always leaves an error.
void SIFileWrapper::TakeEntryError(uint32_t own, const char* function) {
  uint32_t size = 0;
  uint8_t* blob = ZipGetFileError(m_entry, size);
  Common::Error error = blob ? Common::DeserializeErrorChain(blob, size) : Common::Error();
  delete[] blob;
  if (error.IsEmpty()) {
    const unsigned short* text =
        own == FILE_ERROR_SEEK ? GetMessageText(MSG_FILE_SEEK_FAILED) : GetMessageText(MSG_FILE_READ_FAILED);
    error = Common::Error(own, text, ZIPOPEN_HERE(function));
  }
  SetPendingError(error);
}

void SIFileWrapper::Read(void* buffer, uint64_t length, uint64_t& count) {
  count = 0;
  if (HoldsFailure()) return;
  // Starts at 0 because ZipReadFile may return without storing a count.
  uint32_t n = 0;
  // The interface counts in 32 bits; a longer request reads less.
  const uint32_t want = uint32_t(std::min<uint64_t>(length, UINT32_MAX));
  const bool ok = ZipReadFile(m_entry, buffer, want, n);
  // Stored before the failure is handled, so bytes read ahead of an error are still counted.
  count = n;
  if (!ok) TakeEntryError(FILE_ERROR_READ, "Read");
}

void SIFileWrapper::Rewind() {
  if (HoldsFailure()) return;
  if (!ZipRewindFile(m_entry)) TakeEntryError(FILE_ERROR_SEEK, "Rewind");
}

uint64_t SIFileWrapper::Size() {
  if (HoldsFailure()) return 0;
  uint64_t size = 0;
  if (!ZipGetFileSize(m_entry, size)) {
    TakeEntryError(FILE_ERROR_READ, "Size");
    return 0;
  }
  return size;
}

// The wrapper closes the entry in its destructor, so the caller gives the handle up here.
si_file* CreateSIFileWrapper(si_file* entry) { return entry ? new SIFileWrapper(entry) : nullptr; }

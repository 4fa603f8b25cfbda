#include "core/common/localized_resource.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "core/common/language.h"
#include "core/common/resource/message_table.h"
#include "core/common/text_conversion.h"
#include "core/common/zipopen.h"
#include "core/file/zipfile.h"
#include "core/include/file/dir.h"

namespace {

// The archive object is shared by the whole process and every lookup leaves
// its outcome as a pending error: each lookup goes through a view of its own
// (entries read under the archive's own lock). Only the shared object's
// pending error is guarded, never a lookup: an error made inside one may
// fetch a catalogue text, whose first use takes the language list's lock and
// reads the archive.
std::mutex g_archiveErrorMutex;

const unsigned short kSelf[] = {'.', 0};

std::unique_ptr<i_dir> OpenView(zip_file_impl& archive) {
  std::lock_guard<std::mutex> lock(g_archiveErrorMutex);
  return std::unique_ptr<i_dir>(archive.OpenDir(kSelf));
}

// A miss is left as the archive's outcome too.
void KeepOutcome(zip_file_impl& archive, const i_dir& view) {
  std::lock_guard<std::mutex> lock(g_archiveErrorMutex);
  archive.SetPendingError(view.PendingError());
}

void CopyLanguage(char* buffer, std::size_t size, const std::string& code) {
  if (!buffer || size == 0) return;
  std::strncpy(buffer, code.c_str(), size - 1);
  buffer[size - 1] = 0;
}

// The archive's name of the entry for one language.
Common::UString LocalizedName(const char* name, const char* language) {
  std::string path = name ? name : "";
  if (std::strcmp(language, "en") != 0) path = std::string(language) + "/" + path;
  Common::UString wide;
  Utf8ToUtf16(wide, path.c_str(), path.size());
  return wide;
}

// The first language of the list whose folder holds the entry, asked of the
// archive's name index without opening anything; empty when none does.
std::string FindListedLanguage(zip_file_impl& archive, const char* name) {
  for (const std::string& code : CopyLanguageList()) {
    if (code.empty()) continue;
    const Common::UString path = LocalizedName(name, code.c_str());
    std::unique_ptr<i_dir> view = OpenView(archive);
    if (!view) return std::string();
    std::unique_ptr<i_dir::iterator> found(view->GetIterator(path.c_str()));
    if (found) return code;
  }
  return std::string();
}

}  // namespace

si_file* OpenLocalizedResource(zip_file_impl* archive, const char* name, const char* language) {
  if (!archive || !language || !*language) return nullptr;
  std::unique_ptr<i_dir> view = OpenView(*archive);
  if (!view) return nullptr;
  si_file* entry = view->OpenI(LocalizedName(name, language).c_str(), false);
  if (!entry) KeepOutcome(*archive, *view);
  return entry;
}

si_file* FindLocalizedResource(zip_file_impl* archive, const char* name, char* language, std::size_t size) {
  if (!archive) return nullptr;
  const std::string code = FindListedLanguage(*archive, name);
  if (!code.empty()) {
    CopyLanguage(language, size, code);
    return OpenLocalizedResource(archive, name, code.c_str());
  }
  if (language && size > 0) std::strncpy(language, "en", size);
  return OpenLocalizedResource(archive, name, "en");
}

void ZipFindFileLanguage(zip_file_impl* archive, const char* name, char* language, std::size_t size) {
  if (!archive) return;
  const std::string code = FindListedLanguage(*archive, name);
  if (!code.empty()) {
    CopyLanguage(language, size, code);
  } else if (language && size > 0) {
    std::strncpy(language, "en", size);
  }
}

uint8_t* ReadLocalizedResource(zip_file_impl* archive, const char* name, const char* language, uint32_t* size,
                               uint32_t limit) {
  if (!archive) return nullptr;
  std::unique_ptr<si_file, void (*)(si_file*)> entry(ZipOpenFile(archive, name, language), ZipCloseFile);
  if (!entry) return nullptr;
  uint64_t length = 0;
  // The size comes from the archive: it is held to the caller's limit before
  // anything is allocated.
  if (!ZipGetFileSize(entry.get(), length) || length == 0 || length > limit) return nullptr;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[length]);
  if (!buffer) return nullptr;
  entry->Read(buffer.get(), length);
  // One more read finds the data exhausted and checks the entry's CRC-32;
  // only a clean end proves the buffer intact.
  uint8_t extra = 0;
  uint64_t count = 0;
  if (!entry->HoldsFailure()) entry->Read(&extra, 1, count);
  if (entry->HoldsFailure() || count != 0) return nullptr;
  if (size) *size = uint32_t(length);
  return buffer.release();
}

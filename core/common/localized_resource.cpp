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

// Every lookup and opening leaves its outcome as the archive's pending error,
// and the archive is shared by the whole process: lookups take turns.
// Recursive, since an error made inside may fetch a catalogue text, whose
// first use reads the archive.
std::recursive_mutex g_lookupMutex;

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
    std::unique_ptr<i_dir::iterator> found;
    {
      std::lock_guard<std::recursive_mutex> lock(g_lookupMutex);
      found.reset(archive.GetIterator(path.c_str()));
    }
    if (found) return code;
  }
  return std::string();
}

}  // namespace

si_file* OpenLocalizedResource(zip_file_impl* archive, const char* name, const char* language) {
  if (!archive || !language || !*language) return nullptr;
  const Common::UString path = LocalizedName(name, language);
  std::lock_guard<std::recursive_mutex> lock(g_lookupMutex);
  return archive->OpenI(path.c_str(), false);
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

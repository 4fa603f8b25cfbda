/*
 * Keeps the process's one resource archive in an atomic pointer and reads entries, languages and
 * whole files through it. The readers come in by OpenSelfArchive, which takes the published
 * pointer if there is one, then lets the first-use hook publish it, and opens the container itself
 * only after both. An exit handler closes the archive, so nothing may be read through it after
 * that.
 */
#include "core/common/resource/resource_archive.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/common/localized_resource.h"
#include "core/common/resource/message_table.h"
#include "core/common/stack_trace.h"
#include "core/common/zipopen.h"
#include "core/file/zipfile.h"

namespace {

constexpr const char kLocalesEntry[] = "locales";
// A list of language codes; anything longer is not one.
constexpr uint32_t kLocalesLimit = 64 * 1024;

std::atomic<zip_file_impl*> g_archive{nullptr};

void CloseSelfArchive() { ZipCloseArchive(g_archive.exchange(nullptr)); }

}  // namespace

zip_file_impl* OpenSelfArchive() {
  if (zip_file_impl* archive = g_archive.load(std::memory_order_acquire)) return archive;
  // The resources' start-up (resource_start.h), while it is installed and has
  // not run, opens and publishes the archive in its own order.
  RunMessageFirstUseHook();
  // When the hook is the start-up, it calls back into this function; that inner call finds the
  // start-up already running, opens the archive and publishes it, so the outer call must look
  // again.
  if (zip_file_impl* archive = g_archive.load(std::memory_order_acquire)) return archive;

  const Common::UString path = GetProgramPathW();
  zip_file_impl* opened = OpenResourceContainer(path.c_str());
  if (!opened) return nullptr;
  zip_file_impl* expected = nullptr;
  // Two threads may get here together. The loser closes its own copy and returns the winner's,
  // which the failed exchange has put into `expected`.
  if (!g_archive.compare_exchange_strong(expected, opened, std::memory_order_acq_rel)) {
    ZipCloseArchive(opened);
    return expected;
  }
  static std::once_flag hook;
  std::call_once(hook, [] { std::atexit(CloseSelfArchive); });
  return opened;
}

si_file* OpenResourceFile(const char* name) {
  zip_file_impl* archive = OpenSelfArchive();
  if (!archive) return nullptr;
  return CreateSIFileWrapper(ZipOpenFile(archive, name, nullptr));
}

si_file* OpenResourceFileUtf16(const unsigned short* name) {
  if (!name) return OpenResourceFile(nullptr);
  std::string narrow;
  for (; *name; ++name) narrow.push_back(char(*name & 0xff));
  return OpenResourceFile(narrow.c_str());
}

uint8_t* ReadResourceFile(const char* name, uint32_t& size, uint32_t limit) {
  zip_file_impl* archive = OpenSelfArchive();
  if (!archive) return nullptr;
  return ReadLocalizedResource(archive, name, nullptr, &size, limit);
}

std::string GetCatalogueLanguage() {
  char language[16] = "en";
  ZipFindFileLanguage(OpenSelfArchive(), kMessageCatalogueEntry, language, sizeof language);
  return language;
}

std::vector<std::string> GetAvailableLanguages() {
  std::vector<std::string> languages;
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> text(ReadResourceFile(kLocalesEntry, size, kLocalesLimit));
  if (!text) return languages;
  std::string piece;
  for (uint32_t i = 0; i < size; ++i) {
    if (text[i] == ',') {
      languages.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(char(text[i]));
    }
  }
  // The last piece has no comma behind it; without this line "en,de" would give "en" alone.
  languages.push_back(piece);
  return languages;
}

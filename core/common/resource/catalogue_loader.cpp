/*
 * Loads the translated message catalogue, checks it and makes it the current image, falling back
 * to the built-in one. The first lookup runs a hook that registers a language listener, and
 * loading goes through that listener. Accepted images are recorded before they are published, and
 * are never freed.
 */
#include "core/common/resource/catalogue_loader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/common/language.h"
#include "core/common/resource/message_table.h"
#include "core/common/resource/resource_archive.h"

namespace {

// Far above any catalogue of the program's messages.
constexpr uint32_t kCatalogueLimit = 16 * 1024 * 1024;

uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Accepted images, in load order. Texts handed out point into them and other
// threads may still read those while the process exits, so they are kept
// for the life of the process and never freed.
std::mutex g_kept_mutex;
// A plain pointer, so no vector destructor runs at exit.
std::vector<uint8_t*>* g_kept = nullptr;

void RemoveCatalogueListener() { RemoveLanguageListener(ReloadMessageCatalogue); }

void FirstUse() {
  // A message may be looked up while a system error is being reported, so the set-up must not
  // disturb errno.
  const int saved = errno;
  StartMessageCatalogue();
  errno = saved;
}

}  // namespace

bool IsAcceptableCatalogue(const uint8_t* image, uint32_t size) {
  if (!image || size <= 7) return false;
  if (U32(image) != size || U32(image + 4) != GetMessageTableStamp()) return false;
  const uint64_t pool = 8 + 4ull * kMessageCount;
  // The first text must start right behind the offset table, which proves the entry count. With 3
  // messages the pool starts at 20, and the entry at 8 must hold 12.
  if (pool > size || (kMessageCount > 0 && U32(image + 8) != 4 * kMessageCount)) return false;
  for (uint32_t k = 0; k < kMessageCount; ++k) {
    const uint64_t entry = 8 + 4ull * k;
    // Offsets count from their own entry; 64-bit arithmetic keeps the sum from wrapping.
    const uint64_t text = entry + U32(image + entry);
    if (text < pool || text >= size) return false;
    if (kMessageKinds[k] == 'W') {
      if (text % 2 != 0) return false;
      uint64_t at = text;
      while (at + 2 <= size && (image[at] | image[at + 1]) != 0) at += 2;
      // The scan ended without a zero unit, so the text is unterminated.
      if (at + 2 > size) return false;
    } else if (!std::memchr(image + text, 0, size - text)) {
      return false;
    }
  }
  return true;
}

void LoadMessageCatalogue() {
  uint32_t size = 0;
  uint8_t* image = ReadResourceFile(kMessageCatalogueEntry, size, kCatalogueLimit);
  if (!image || !IsAcceptableCatalogue(image, size)) {
    // A rejected image was never published, so it can be freed.
    delete[] image;
    SetCurrentMessageImage(GetBuiltinMessageImage());
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_kept_mutex);
    if (!g_kept) g_kept = new std::vector<uint8_t*>;
    g_kept->push_back(image);
  }
  SetCurrentMessageImage(image);
}

void ReloadMessageCatalogue() {
  LoadMessageCatalogue();
  SetMessageFirstUseHook(nullptr);
}

void StartMessageCatalogue() {
  AddLanguageListener(ReloadMessageCatalogue);
  static std::once_flag hook;
  // Guarded separately, because StartMessageCatalogue may run more than once.
  std::call_once(hook, [] { std::atexit(RemoveCatalogueListener); });
}

void InstallMessageCatalogueLoader() { SetMessageFirstUseHook(FirstUse); }

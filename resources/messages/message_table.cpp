// Lookup in the current catalogue image. Lives beside the generated image so
// that the lowest library (errors build on it) carries both.
#include "core/common/resource/message_table.h"

#include <atomic>
#include <cstddef>
#include <cstring>

extern const unsigned char g_builtinMessageImage[];

namespace {
// Constant-initialised, so lookups work before any initialiser has run.
constinit std::atomic<const unsigned char*> g_currentImage{g_builtinMessageImage};
constinit std::atomic<MessageFirstUseHook> g_firstUse{nullptr};
}  // namespace

void SetMessageFirstUseHook(MessageFirstUseHook hook) { g_firstUse.store(hook, std::memory_order_release); }

const unsigned char* GetCurrentMessageImage() { return g_currentImage.load(std::memory_order_acquire); }

void SetCurrentMessageImage(const unsigned char* image) { g_currentImage.store(image, std::memory_order_release); }

const unsigned char* GetBuiltinMessageImage() { return g_builtinMessageImage; }

std::uint32_t GetMessageTableStamp() { return kMessageTableStamp; }

void RunMessageFirstUseHook() {
  if (MessageFirstUseHook hook = g_firstUse.load(std::memory_order_acquire)) hook();
}

const void* GetMessageTextRaw(std::uint32_t id) {
  RunMessageFirstUseHook();
  const unsigned char* base = g_currentImage.load(std::memory_order_acquire);
  if (!base) return nullptr;
  std::uint32_t distance;
  std::memcpy(&distance, base + id, sizeof distance);
  return base + id + distance;
}

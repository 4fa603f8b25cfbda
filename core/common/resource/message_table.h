#pragma once
// The message table: every text of the program is a message, named by an id
// and looked up in the current catalogue image.
//
// Image layout (little-endian): u32 total size, u32 stamp, one u32 entry per
// message holding the distance from the entry to its text, then the UTF-16
// texts of the wide messages followed by the 8-bit texts of the narrow ones,
// each ended by a zero unit. A message id is the byte offset of its entry.
//
// The ids are generated into "messages/message_ids.h" (included below) from
// resources/messages/messages.txt.
#include <cstdint>

// Id of a wide (UTF-16) message.
struct MessageId {
  std::uint32_t offset;
};
// Id of a narrow (8-bit) message.
struct MessageIdA {
  std::uint32_t offset;
};

// Runs at the start of every lookup while set. The catalogue loader installs
// it to load the interface language's catalogue on first use and clears it
// (sets null) once that has happened.
using MessageFirstUseHook = void (*)();
void SetMessageFirstUseHook(MessageFirstUseHook hook);
// Runs the hook now, when one is set, as a lookup would: code that needs what
// the hook sets up (the resources' start-up) asks for it by this name.
void RunMessageFirstUseHook();

// The image in use. Starts at the compiled-in English image; only the
// catalogue loader changes it, and images it replaces stay valid until exit.
const unsigned char* GetCurrentMessageImage();
void SetCurrentMessageImage(const unsigned char* image);
// The English image compiled into the program.
const unsigned char* GetBuiltinMessageImage();
// The stamp this program's table was built with (also in every catalogue).
std::uint32_t GetMessageTableStamp();

// Text of a message in the current image; null only without a current image.
// No lock, no allocation: the pointer stays valid for the life of the process.
const void* GetMessageTextRaw(std::uint32_t id);
inline const unsigned short* GetMessageText(MessageId id) {
  return static_cast<const unsigned short*>(GetMessageTextRaw(id.offset));
}
inline const char* GetMessageText(MessageIdA id) { return static_cast<const char*>(GetMessageTextRaw(id.offset)); }

#include "messages/message_ids.h"

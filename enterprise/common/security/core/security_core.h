#pragma once
// The security core's flat entry points. None lets a Common::Error escape:
// SecurityCoreInitialize leaves its error in the calling thread's last-error
// slot, the others fill their error out-parameter (empty on success).
#include <cstdint>

#include "core/common/error.h"
#include "core/common/ustring.h"
#include "enterprise/common/file_utils/sized_buffer.h"

// 0 on success, -1 with the error in the thread's last-error slot.
int SecurityCoreInitialize(std::uint64_t tag, std::uint64_t reserved);
// Hands out the thread's last error as an error blob (freed with delete[])
// and empties the slot; leaves both outputs untouched when there is none.
void SecurityCoreGetLastError(unsigned char** blob, std::uint32_t* size);
void SecurityCoreOpenSession(const unsigned char* meta, std::uint64_t metaSize, std::uint32_t& sessionId,
                             Common::UString& keyName, Common::Error& error);
void SecurityCoreCloseSession(std::uint32_t sessionId);
void SecurityCoreEncrypt(std::uint32_t sessionId, const unsigned char* data, std::uint64_t size,
                         Core::SizedBuffer& result, Common::Error& error);
void SecurityCoreDecrypt(std::uint32_t sessionId, const unsigned char* data, std::uint64_t size,
                         Core::SizedBuffer& result, Common::Error& error);
void SecurityCoreRandBytes(std::uint64_t length, Core::SizedBuffer& result, Common::Error& error);

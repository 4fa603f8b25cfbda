#pragma once
// Per-thread slot container behind Common::TlsObject.
#include <cstdint>

#include "core/common/tls.h"

namespace Common {
namespace TlsImpl {

std::int32_t NextSlot();
// Each answers as the slot operation of the same name (see tls.h).
void* GetSlotValue(std::int32_t slot);
bool SetSlotValue(std::int32_t slot, void* value, TlsObject::ReleaseCallback release);
bool FreeSlot(std::int32_t slot);

}  // namespace TlsImpl
}  // namespace Common

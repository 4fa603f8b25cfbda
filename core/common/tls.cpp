/*
 * Gives each TlsObject its own slot number and forwards its operations to the calling thread's
 * entry. The callback is stored again with each value, so releasing a thread's values doesn't need
 * the object.
 */
#include "core/common/tls.h"

#include "core/common/error.h"
#include "core/common/resource/message_table.h"
#include "core/common/tls_impl.h"

namespace Common {

TlsObject::TlsObject(ReleaseCallback callback, void* initial) : slot(TlsImpl::NextSlot()), release(callback) {
  if (!SetValue(initial))
    throw Error(6, GetMessageText(MSG_TLS_CREATION_FAILED), MakeErrorLocation("core/common/tls", "TlsObject", 22));
}

void* TlsObject::GetValue() const { return TlsImpl::GetSlotValue(slot); }

bool TlsObject::SetValue(void* value) { return TlsImpl::SetSlotValue(slot, value, release); }

bool TlsObject::Free() { return TlsImpl::FreeSlot(slot); }

}  // namespace Common

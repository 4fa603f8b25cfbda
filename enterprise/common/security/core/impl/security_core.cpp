// The flat entry points: each runs its core operation and turns a raised
// Common::Error into the error out-parameter or the thread's last error.
#include "enterprise/common/security/core/security_core.h"

#include "core/common/tls.h"
#include "enterprise/common/security/core/impl/scrambler_session.h"
#include "enterprise/common/security/core/impl/security_core_impl.h"

namespace {

// The slot's value: one error per thread.
struct LastErrorBox {
  Common::Error error;
};

// Given to the slot as its release function, to delete the box that LastError allocated.
void ReleaseLastError(void* value) { delete static_cast<LastErrorBox*>(value); }

// Built on first use, which C++ makes thread-safe for a local static. The threads share the slot,
// but each has its own value in it.
Common::TlsObject& LastErrorSlot() {
  static Common::TlsObject slot(&ReleaseLastError);
  return slot;
}

Common::Error& LastError() {
  auto* box = static_cast<LastErrorBox*>(LastErrorSlot().GetValue());
  // A thread's first call finds no box and creates one, so callers get a valid reference even when
  // nothing has failed yet.
  if (!box) {
    box = new LastErrorBox();
    LastErrorSlot().SetValue(box);
  }
  return box->error;
}

}  // namespace

// A success returns 0 and leaves an earlier stored error in place.
int SecurityCoreInitialize(std::uint64_t tag, std::uint64_t) {
  try {
    Security::InitializeCore(tag);
    return 0;
  } catch (const Common::Error& error) {
    LastError() = error;
    return -1;
  }
}

void SecurityCoreGetLastError(unsigned char** blob, std::uint32_t* size) {
  Common::Error& error = LastError();
  // Without a stored error the out-parameters stay untouched, so the caller must set them
  // beforehand to recognise this case.
  if (error.GetCode() == 0) return;
  std::uint32_t length = 0;
  // The array passes to the caller, who has to free it.
  std::unique_ptr<unsigned char[]> bytes = Common::Error::Serialize(error, length);
  *blob = bytes.release();
  *size = length;
  // Reading clears the error, so a second call in a row reports nothing.
  error = Common::Error();
}

// Writes error only on failure, so the caller should pass in an empty one and test it afterwards.
void SecurityCoreOpenSession(const unsigned char* meta, std::uint64_t metaSize, std::uint32_t& sessionId,
                             Common::UString& keyName, Common::Error& error) {
  try {
    Scrambler::Impl::OpenSession(meta, metaSize, sessionId, keyName);
  } catch (const Common::Error& caught) {
    error = caught;
  }
}

// Needs no error parameter, as an unknown id or missing storage is ignored.
void SecurityCoreCloseSession(std::uint32_t sessionId) { Scrambler::Impl::CloseSession(sessionId); }

void SecurityCoreEncrypt(std::uint32_t sessionId, const unsigned char* data, std::uint64_t size,
                         Core::SizedBuffer& result, Common::Error& error) {
  try {
    Scrambler::Impl::EncryptSessionData(sessionId, data, size, result);
  } catch (const Common::Error& caught) {
    error = caught;
  }
}

void SecurityCoreDecrypt(std::uint32_t sessionId, const unsigned char* data, std::uint64_t size,
                         Core::SizedBuffer& result, Common::Error& error) {
  try {
    Scrambler::Impl::DecryptSessionData(sessionId, data, size, result);
  } catch (const Common::Error& caught) {
    error = caught;
  }
}

// Needs no session id and does not go through the session table.
void SecurityCoreRandBytes(std::uint64_t length, Core::SizedBuffer& result, Common::Error& error) {
  try {
    result = Security::RandBytes(length);
  } catch (const Common::Error& caught) {
    error = caught;
  }
}

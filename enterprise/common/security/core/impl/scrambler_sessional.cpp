/*
 * Keeps the table of open sessions and runs the operations that name a session by id. OpenSession
 * unscrambles and checks a meta record, builds a session from its seed and adds it to the table;
 * the returned id then leads the encrypt and decrypt calls to that session until CloseSession
 * removes it. SetSessionalStorage has to come before the first OpenSession, which otherwise raises
 * the not-initialized error.
 */
#include <mutex>

#include "core/common/lock_guard.h"

#include "enterprise/common/security/core/impl/crypto_binding.h"
#include "enterprise/common/security/core/impl/scrambler_meta.h"
#include "enterprise/common/security/core/impl/scrambler_session.h"
#include "enterprise/common/security/core/impl/security_error.h"

namespace Scrambler::Impl {
namespace {

#define SESSIONAL_LOCATION(function, line) SECURITY_LOCATION("core/impl/scrambler_sessional", function, line)

// The owner lives in the core's start-up; the entry points look through the
// observer, so after exit has destroyed the owner they find nothing.
std::shared_ptr<SessionalStorage> g_storageOwner;
std::weak_ptr<SessionalStorage> g_storage;
// Guards both pointers above. The table has its own mutex.
std::mutex g_storageGuard;

Common::Error NotInitialized(const char* function, std::uint32_t line) {
  return Security::MakeSecurityError(Security::SECURITY_ERROR_NOT_INITIALIZED, MSG_SECURITY_NOT_INITIALIZED,
                                     SESSIONAL_LOCATION(function, line));
}

// Turns the table's null into an error that names the id, so callers can use the result without a
// check.
std::shared_ptr<ScramblerSession> GetSession(SessionalStorage& storage, std::uint32_t id) {
  std::shared_ptr<ScramblerSession> session = storage.Find(id);
  if (!session)
    throw Security::MakeSecurityError(Security::SECURITY_ERROR_SESSION_NOT_FOUND, MSG_SECURITY_SESSION_NOT_FOUND,
                                      SESSIONAL_LOCATION("GetSession", 64), {std::to_string(id)});
  return session;
}

}  // namespace

SessionalStorage::SessionalStorage() { m_mutex.Init(); }

SessionalStorage::~SessionalStorage() { m_mutex.Destroy(); }

std::uint32_t SessionalStorage::Add(std::shared_ptr<ScramblerSession> session) {
  // The map's insert may throw: the guard lets the mutex go on every way out.
  Common::LockGuard<Common::Mutex> guard(m_mutex);
  // Counts up before use, so the first id is 1. Removing a session does not free its id: after 1
  // and 2, the next is 3 even if 2 was closed.
  const std::uint32_t id = ++m_lastId;
  m_sessions[id] = std::move(session);
  return id;
}

void SessionalStorage::Remove(std::uint32_t id) {
  std::shared_ptr<ScramblerSession> gone;  // destroyed outside the mutex
  Common::LockGuard<Common::Mutex> guard(m_mutex);
  // An unknown id changes nothing, so closing a session twice is no error.
  auto it = m_sessions.find(id);
  if (it != m_sessions.end()) {
    gone = std::move(it->second);
    m_sessions.erase(it);
  }
}

// Hands out shared ownership, so a session removed by another thread lives on until the call using
// it has finished, and the cipher work runs outside the mutex.
std::shared_ptr<ScramblerSession> SessionalStorage::Find(std::uint32_t id) {
  Common::LockGuard<Common::Mutex> guard(m_mutex);
  auto it = m_sessions.find(id);
  return it == m_sessions.end() ? nullptr : it->second;
}

void SetSessionalStorage(std::shared_ptr<SessionalStorage> storage) {
  std::lock_guard<std::mutex> guard(g_storageGuard);
  g_storageOwner = std::move(storage);
  g_storage = g_storageOwner;
}

// The returned pointer keeps the storage alive for the length of the caller's operation.
std::shared_ptr<SessionalStorage> GetSessionalStorage() {
  std::lock_guard<std::mutex> guard(g_storageGuard);
  return g_storage.lock();
}

void LoadSessionMeta(const unsigned char* meta, std::uint64_t size, Common::UString& keyName, Core::SizedBuffer& seed) {
  Core::SizedBuffer plain = BlowfishCfbCrypt(meta, size, Direction::Decrypt);
  EncryptedParts parts;
  try {
    parts = ParseEncryptedData(plain.data.get(), plain.size, kCryptMethodSessionMeta);
    // The unscrambled record holds the seed in the clear, so it is wiped here and again in the
    // handler when parsing raises.
    Security::Cleanse(plain.data.get(), plain.size);
  } catch (...) {
    Security::Cleanse(plain.data.get(), plain.size);
    throw;
  }
  // Wipes the clear seed on every way out, including a raise from the checks below. It refers to
  // part 2 inside parts, so it must be declared after parts.
  struct WipeSeed {
    Core::SizedBuffer& part;
    ~WipeSeed() { Security::Cleanse(part.data.get(), part.size); }
  } wipe{parts.part2};
  VerifySessionalData(parts.part1, parts.part2);
  keyName = LoadSessionKey(parts.part1);
  // Scrambles the seed again for keeping. This writes to a new buffer, so the wipe of part 2 does
  // not touch it.
  seed = BlowfishCfbCrypt(parts.part2.data.get(), parts.part2.size, Direction::Encrypt);
}

std::shared_ptr<ScramblerSession> CreateSession(const Core::SizedBuffer& seed) {
  // Scrambling keeps the length, so this limit of 8 bytes holds for the clear seed as well. An
  // empty part 2 is caught here.
  if (seed.size < 8)
    throw Security::MakeSecurityError(Security::SECURITY_ERROR_BUFFER_SIZE, MSG_SECURITY_BUFFER_SIZE_NOT_SUPPORTED,
                                      SESSIONAL_LOCATION("CreateSession", 40), {std::to_string(seed.size)});
  return std::make_shared<ScramblerSessionImpl>(seed);
}

void OpenSession(const unsigned char* meta, std::uint64_t size, std::uint32_t& id, Common::UString& keyName) {
  std::shared_ptr<SessionalStorage> storage = GetSessionalStorage();
  if (!storage) throw NotInitialized("OpenSession", 108);
  // Works on locals, so id and keyName keep their old values if reading the record or creating the
  // session raises.
  Common::UString name;
  Core::SizedBuffer seed;
  LoadSessionMeta(meta, size, name, seed);
  std::shared_ptr<ScramblerSession> session = CreateSession(seed);
  id = storage->Add(std::move(session));
  keyName = name;
}

void CloseSession(std::uint32_t id) {
  std::shared_ptr<SessionalStorage> storage = GetSessionalStorage();
  // With the storage gone there is nothing to close, so unlike the other operations this one stays
  // silent.
  if (storage) storage->Remove(id);
}

void EncryptSessionData(std::uint32_t id, const void* data, std::uint64_t size, Core::SizedBuffer& result) {
  std::shared_ptr<SessionalStorage> storage = GetSessionalStorage();
  if (!storage) throw NotInitialized("EncryptSessionData", 140);
  // The result is assigned only after the encryption has succeeded.
  result = GetSession(*storage, id)->Encrypt(data, size);
}

void DecryptSessionData(std::uint32_t id, const void* data, std::uint64_t size, Core::SizedBuffer& result) {
  std::shared_ptr<SessionalStorage> storage = GetSessionalStorage();
  if (!storage) throw NotInitialized("DecryptSessionData", 152);
  result = GetSession(*storage, id)->Decrypt(data, size);
}

}  // namespace Scrambler::Impl

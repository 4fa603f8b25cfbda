#pragma once
// Scrambler sessions and the process-wide table that serves them by id.
#include <cstdint>
#include <map>
#include <memory>

#include "core/common/mutex.h"
#include "core/common/noncopyable.h"
#include "core/common/ustring.h"
#include "enterprise/common/file_utils/sized_buffer.h"

namespace Scrambler::Impl {

class ScramblerSession : public Common::NonCopyable {
 public:
  virtual ~ScramblerSession();
  virtual Core::SizedBuffer GetSeed(std::uint64_t length) = 0;
  virtual Core::SizedBuffer Encrypt(const void* data, std::uint64_t size) = 0;
  virtual Core::SizedBuffer Decrypt(const void* data, std::uint64_t size) = 0;
};

// Holds the seed scrambled (Blowfish, encrypt direction); never changes.
class ScramblerSessionImpl : public ScramblerSession {
 public:
  explicit ScramblerSessionImpl(Core::SizedBuffer seed) : m_seed(std::move(seed)) {}
  ~ScramblerSessionImpl() override;
  Core::SizedBuffer GetSeed(std::uint64_t length) override;
  Core::SizedBuffer Encrypt(const void* data, std::uint64_t size) override;
  Core::SizedBuffer Decrypt(const void* data, std::uint64_t size) override;

 private:
  Core::SizedBuffer m_seed;
};

class SessionalStorage : public Common::NonCopyable {
 public:
  SessionalStorage();
  virtual ~SessionalStorage();

  std::uint32_t Add(std::shared_ptr<ScramblerSession> session);
  void Remove(std::uint32_t id);
  std::shared_ptr<ScramblerSession> Find(std::uint32_t id);

 private:
  std::uint32_t m_lastId = 0;
  Common::Mutex m_mutex;
  std::map<std::uint32_t, std::shared_ptr<ScramblerSession>> m_sessions;
};

// The process-wide storage: set by the core's start-up, gone at exit.
void SetSessionalStorage(std::shared_ptr<SessionalStorage> storage);
std::shared_ptr<SessionalStorage> GetSessionalStorage();

void OpenSession(const unsigned char* meta, std::uint64_t size, std::uint32_t& id, Common::UString& keyName);
void CloseSession(std::uint32_t id);
void EncryptSessionData(std::uint32_t id, const void* data, std::uint64_t size, Core::SizedBuffer& result);
void DecryptSessionData(std::uint32_t id, const void* data, std::uint64_t size, Core::SizedBuffer& result);

// Steps of OpenSession, for the meta-record reader's tests and fuzz target.
void LoadSessionMeta(const unsigned char* meta, std::uint64_t size, Common::UString& keyName, Core::SizedBuffer& seed);
std::shared_ptr<ScramblerSession> CreateSession(const Core::SizedBuffer& seed);

}  // namespace Scrambler::Impl

#pragma once
// Thin wrappers over POSIX thread-specific keys.
#include <pthread.h>

namespace Common {
namespace Tls {

using Key = long;
// The key value of a failed creation.
inline constexpr Key OUT_OF_INDEXES = -1;

// A new key whose destructor (may be null) runs for each ending thread that
// holds a non-null value; OUT_OF_INDEXES on failure.
Key CreateKey(void (*destructor)(void*) = nullptr);
bool DeleteKey(Key key);
void* GetValue(Key key);
bool SetValue(Key key, void* value);

}  // namespace Tls

// A key made by a static initialiser and deleted at exit.
class TlsKeyHolder {
 public:
  explicit TlsKeyHolder(void (*destructor)(void*) = nullptr) : m_key(Tls::CreateKey(destructor)) {}
  ~TlsKeyHolder() {
    if (m_key != Tls::OUT_OF_INDEXES) Tls::DeleteKey(m_key);
  }
  TlsKeyHolder(const TlsKeyHolder&) = delete;
  TlsKeyHolder& operator=(const TlsKeyHolder&) = delete;
  Tls::Key GetKey() const { return m_key; }

 private:
  Tls::Key m_key;
};

// A key that also owns an object, destroyed before the key is deleted.
template <typename T>
class TlsKeyObjectHolder : public TlsKeyHolder {
 public:
  TlsKeyObjectHolder(T* object, void (*destructor)(void*) = nullptr) : TlsKeyHolder(destructor), m_object(object) {}
  ~TlsKeyObjectHolder() { delete m_object; }
  T* GetObject() const { return m_object; }

 private:
  T* m_object;
};

}  // namespace Common

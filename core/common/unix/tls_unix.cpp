/*
 * Puts a key type with one reserved value, -1, in front of the POSIX thread-specific calls. A key
 * from a failed creation is reported by an assertion and answered with false or null before it can
 * reach pthreads.
 */
#include "core/common/unix/tls_unix.h"

#include "core/common/assert.h"

namespace Common {
namespace Tls {

static const char kFile[] = "core/common/unix/tls_unix";

Key CreateKey(void (*destructor)(void*)) {
  pthread_key_t key;
  if (pthread_key_create(&key, destructor) != 0) return OUT_OF_INDEXES;
  return static_cast<Key>(key);
}

bool DeleteKey(Key key) {
  if (key == OUT_OF_INDEXES) {
    AssertFailed("key != Common::Tls::OUT_OF_INDEXES", kFile, 29);
    return false;
  }
  return pthread_key_delete(static_cast<pthread_key_t>(key)) == 0;
}

// Null also means that this thread has stored nothing under the key yet.
void* GetValue(Key key) {
  if (key == OUT_OF_INDEXES) {
    AssertFailed("key != Common::Tls::OUT_OF_INDEXES", kFile, 35);
    return nullptr;
  }
  return pthread_getspecific(static_cast<pthread_key_t>(key));
}

bool SetValue(Key key, void* value) {
  if (key == OUT_OF_INDEXES) {
    AssertFailed("key != Common::Tls::OUT_OF_INDEXES", kFile, 41);
    return false;
  }
  return pthread_setspecific(static_cast<pthread_key_t>(key), value) == 0;
}

}  // namespace Tls
}  // namespace Common

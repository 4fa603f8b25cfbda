// The process-wide default obscurer and a thread-local key beside it, made
// by a static initialiser before main and released at exit.
#include "core/common/assert.h"
#include "core/common/unix/tls_unix.h"
#include "enterprise/serialize/obscurer.h"

namespace Serialization {
namespace {

struct DefaultObscurerRecord {
  std::unique_ptr<Obscurer> obscurer = CreateBlowfishObscurer();
  Common::Tls::Key key = Common::Tls::CreateKey(nullptr);

  ~DefaultObscurerRecord() {
    obscurer.reset();
    if (key == Common::Tls::OUT_OF_INDEXES)
      AssertFailed("key != Common::Tls::OUT_OF_INDEXES", "enterprise/serialize/default_obscurer", 22);
    else
      Common::Tls::DeleteKey(key);
  }
};

DefaultObscurerRecord g_defaultObscurer;

}  // namespace

Obscurer& GetDefaultObscurer() { return *g_defaultObscurer.obscurer; }

}  // namespace Serialization

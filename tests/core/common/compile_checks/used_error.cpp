// Must compile: the same call with its error used, or dropped on purpose.
#include "core/common/error.h"

Common::Error Fails();

bool Caller() {
  static_cast<void>(Fails());
  return !Fails();
}

// Must not compile: a returned error that nobody looks at.
#include "core/common/error.h"

Common::Error Fails();

void Caller() { Fails(); }

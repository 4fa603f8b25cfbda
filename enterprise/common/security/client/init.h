#pragma once
// Starts the security core once per process; the caller's location id is the
// initialisation tag. An empty error means success; it never throws.
#include "core/common/error.h"

namespace Security {

Common::Error Initialize(const Common::ErrorLocation& caller);

}  // namespace Security

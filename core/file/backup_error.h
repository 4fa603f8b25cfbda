// Errors of the backup and restore processors that name the item: the
// UTF-16 properties "path" (the directory's path) and "name".
#pragma once

#include <cstdint>

#include "core/common/error.h"

// path and name may be null (the property is then absent). A catalogue text
// is referenced, any other text copied.
Common::Error MakeItemError(uint32_t code, const unsigned short* text, const Common::ErrorLocation& location,
                            const unsigned short* path, const unsigned short* name);

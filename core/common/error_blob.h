#pragma once
// The error blob: an error chain as bytes, for interfaces where only bytes
// travel (the zip-open interface, the security client, the upgrade tool's
// messages). Version byte 1, then per node: u32 code, u64 location id, the
// UTF-8 text and its 0 byte, typed properties (name, 0, 'A'|'W'|'N', value)
// with the location as "$file", "$func" and "$line", and a 0 byte.
// Integers are little-endian.
#include <cstdint>
#include <memory>

#include "core/common/error.h"

// The blob of `error` (the single byte 1 for an empty error); `size`
// receives its length.
std::unique_ptr<unsigned char[]> SerializeError(const Common::Error& error, std::uint32_t& size);

// Reads a blob back into a chain whose nodes answer as the written ones did.
// The blob is outside input: a malformed node ends the reading and the nodes
// read before it make up the result; a blob of another version, shorter than
// 13 bytes or whose first code is 0 gives an empty error.
Common::Error DeserializeErrorChain(const unsigned char* blob, std::uint32_t size);

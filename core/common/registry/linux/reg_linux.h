#pragma once
// The file-backed registry: a new registry over the key files below the
// system directory and the user's directory for every call.
#include <cstdint>
#include <memory>

#include "core/common/registry/linux/standard_tree.h"
#include "core/include/common/registry/registry.h"
#include "core/include/file/dir.h"

namespace Common {

// Builds the registry for the current user and opens one root key.
Error OpenRegistryRoot(std::uint32_t root, std::unique_ptr<RegKey>& out);

// The registry over `tree`, its mount directories resolved against `base`
// (which stays the caller's), and the opening of one root key.
Error DoCreateRegistry(std::unique_ptr<RegKey>& out, std::uint32_t root, rio_dir* base,
                       std::unique_ptr<Registry::StandardTree> tree);

}  // namespace Common

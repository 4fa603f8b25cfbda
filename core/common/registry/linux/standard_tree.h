#pragma once
// The fixed tree of mount points: which key paths are directories of key
// files, and how a key name becomes a file name there.
#include <memory>
#include <optional>
#include <vector>

#include "core/common/ustring.h"

namespace Common::Registry {

struct DirectoryMount {
  Common::UString directory;  // absolute, components separated by '/'
  Common::UString prefix;     // in front of a key name in a file name
  Common::UString suffix;     // after it
};

class StandardTree {
 public:
  explicit StandardTree(Common::UString entryName) : name(std::move(entryName)) {}
  bool IsLeaf() const { return mount.has_value(); }

  Common::UString name;
  std::vector<std::unique_ptr<StandardTree>> children;  // inner entries only
  std::optional<DirectoryMount> mount;                  // leaves only
};

// Adds a leaf for `mount` at the backslash-separated `path` below `entry`,
// making the inner entries on the way.
void AddMount(StandardTree& entry, const Common::UString& path, const DirectoryMount& mount);

// The system's tree: the mounts below the system directory, then
// HKEY_CURRENT_USER in `userDirectory`.
std::unique_ptr<StandardTree> BuildStandardTree(const Common::UString& userDirectory);

// The system directory "/etc/" + brand word.
Common::UString SystemRegistryDirectory();

// The home directory of the real user's account (else HOME), a slash, a dot
// and the brand word; the system directory when no home is known.
Common::UString UserRegistryDirectory();

}  // namespace Common::Registry

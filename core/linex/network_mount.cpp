/*
 * Builds the path prefix that network mounts share and tests whether a path lies inside such a
 * mount.
 */
#include "core/linex/network_mount.h"

#include <climits>
#include <cstdlib>

#include "core/common/assert.h"

namespace {

const std::string& Root() {
  static const std::string root = [] {
    char buf[PATH_MAX > 4096 ? PATH_MAX : 4096];
    std::string r = realpath("/var/run", buf) ? buf : "/var/run";
    return r + "/.mnt_net_";
  }();
  return root;
}

}  // namespace

const char* NetworkMountRoot() { return Root().c_str(); }

bool IsUnderNetworkMount(const std::string& path) {
  if (path.empty() || path[0] != '/') AssertFailed("!path.empty() && path[0] == '/'", "core/linex/network_mount", 29);
  const std::string& root = Root();
  if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
  // The root ends mid-name, so a later slash is required: "<root>a/f" is inside, "<root>a" alone
  // is not.
  return path.find('/', root.size()) != std::string::npos;
}

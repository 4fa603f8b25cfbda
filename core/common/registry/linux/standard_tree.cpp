/*
 * Builds the tree that maps registry key paths to directories of key files, and works out the
 * system and user directories. BuildStandardTree hands full key paths to AddMount, which consumes
 * one component per recursion and turns the last one into a leaf. The brand word from the message
 * table goes into key paths and directory names alike, so both follow the same text.
 */
#include "core/common/registry/linux/standard_tree.h"

#include <unistd.h>

#include <cstdlib>

#include "core/common/assert.h"
#include "core/common/resource/message_table.h"
#include "core/file/unix/native_name.h"
#include "core/linex/linux_misc.h"

namespace Common::Registry {
namespace {

Common::UString U(const char* ascii) { return Common::UString(ascii, ascii + std::char_traits<char>::length(ascii)); }

}  // namespace

void AddMount(StandardTree& tree, const Common::UString& path, const DirectoryMount& mount) {
  DORNICK_ASSERT_AT(!tree.IsLeaf(), __FILE__, __LINE__);
  const std::size_t slash = path.find(u'\\');
  const Common::UString name = path.substr(0, slash);
  DORNICK_ASSERT_AT(!name.empty(), __FILE__, __LINE__);
  // Without a backslash left, this is the last component, so it carries the mount. A trailing
  // backslash would instead leave an empty rest and trip the name assertion one level down.
  if (slash == Common::UString::npos) {
    auto leaf = std::make_unique<StandardTree>(name);
    leaf->mount = mount;
    tree.children.push_back(std::move(leaf));
    return;
  }
  const Common::UString rest = path.substr(slash + 1);
  for (auto& child : tree.children) {
    // Inner entries are shared: the "Policies" mount finds HKEY_LOCAL_MACHINE and Software already
    // made by the mount before it. If the match is a leaf, the assertion at the top fires, because
    // nothing may be mounted below a mount.
    if (child->name == name) return AddMount(*child, rest, mount);
  }
  tree.children.push_back(std::make_unique<StandardTree>(name));
  AddMount(*tree.children.back(), rest, mount);
}

Common::UString SystemRegistryDirectory() { return U("/etc/") + GetMessageText(MSG_REG_BRAND_WORD); }

Common::UString UserRegistryDirectory() {
  Common::UString home;
  UserAccountInfo account;
  // HOME is consulted only when the account lookup fails; an account with an empty home leads
  // straight to the system directory.
  if (GetUserInfo(static_cast<std::uint32_t>(getuid()), account, false)) {
    home = ConvertFromNative(account.home.c_str());
  } else if (const char* env = std::getenv("HOME")) {
    home = ConvertFromNative(env);
  }
  if (home.empty()) return SystemRegistryDirectory();
  return home + U("/.") + GetMessageText(MSG_REG_BRAND_WORD);
}

std::unique_ptr<StandardTree> BuildStandardTree(const Common::UString& userDirectory) {
  const Common::UString brand = GetMessageText(MSG_REG_BRAND_WORD);
  const Common::UString system = SystemRegistryDirectory();
  const Common::UString suffix = U(".config");
  auto tree = std::make_unique<StandardTree>(U("root"));
  AddMount(*tree, U("HKEY_LOCAL_MACHINE\\Software\\") + brand, {system, {}, suffix});
  AddMount(*tree, U("HKEY_LOCAL_MACHINE\\Software\\Policies\\") + brand, {system + U("/Policies"), {}, suffix});
  AddMount(*tree, U("HKEY_CLASSES_ROOT"), {system + U("/ClassesRoot"), {}, suffix});
  AddMount(*tree, U("HKEY_USERS"), {system + U("/Users"), {}, suffix});
  // The prefix applies to this mount alone: a key "Foo" maps to ".hkcu_Foo.config" here, but to
  // "Foo.config" under the system mounts.
  AddMount(*tree, U("HKEY_CURRENT_USER"), {userDirectory, U(".hkcu_"), suffix});
  return tree;
}

}  // namespace Common::Registry

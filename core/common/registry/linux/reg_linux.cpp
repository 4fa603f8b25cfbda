/*
 * Puts a registry together from the inside out: the mount tree and a factory for directory items
 * go into a root item, that into a node without a parent, and a key over this node opens the
 * requested root by name. OpenRegistryRoot supplies the user's standard tree and "/" as the base
 * directory. Since each call builds its own nodes, two opened roots share no node and no lock.
 */
#include "core/common/registry/linux/reg_linux.h"

#include "core/common/registry/linux/dir_items.h"
#include "core/common/registry/linux/reg_key_impl.h"
#include "core/file/unix/posixsp.h"
#include "core/include/common/registry/registry_errors.h"

namespace Common {
namespace {

UString U(const char* ascii) { return UString(ascii, ascii + std::char_traits<char>::length(ascii)); }

const char* RootName(std::uint32_t root) {
  switch (root) {
    case HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
    case HKEY_CURRENT_USER: return "HKEY_CURRENT_USER";
    case HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
    case HKEY_USERS: return "HKEY_USERS";
  }
  return nullptr;
}

}  // namespace

Error DoCreateRegistry(std::unique_ptr<RegKey>& out, std::uint32_t root, rio_dir* base,
                       std::unique_ptr<Registry::StandardTree> tree) {
  if (base == nullptr) return REG_ERROR(REG_ERROR_INVALID_INITIALIZER);
  // Opening "." gives the factory a directory object it can own, while base stays with the caller.
  const UChar16 dot[] = {u'.', 0};
  std::unique_ptr<rio_dir> fabDir(base->OpenDir(dot));
  if (!fabDir) return TakeFileError(*base);
  auto fab = std::make_unique<Registry::CommonDirItemFab>(std::move(fabDir));
  auto rootItem = std::make_unique<Registry::RootItem>(std::move(tree), std::move(fab));
  auto rootKey =
      std::make_unique<Registry::RegKeyImpl>(std::make_shared<Registry::Node>(U("root"), nullptr, std::move(rootItem)));
  const char* name = RootName(root);
  if (name == nullptr) return REG_ERROR(REG_ERROR_INVALID_INITIALIZER);
  // The opened key keeps the root node alive through its parent chain.
  return rootKey->OpenSubkey(U(name), out);
}

Error OpenRegistryRoot(std::uint32_t root, std::unique_ptr<RegKey>& out) {
  std::unique_ptr<Registry::StandardTree> tree = Registry::BuildStandardTree(Registry::UserRegistryDirectory());
  std::unique_ptr<posix_dir> current(OpenCurrentDir());
  const UChar16 slash[] = {u'/', 0};
  std::unique_ptr<rio_dir> base(current->OpenDir(slash));
  // A failed OpenDir is recorded in the directory it was called on, so current is asked before
  // base is used.
  if (current->HoldsFailure()) return TakeFileError(*current);
  return DoCreateRegistry(out, root, base.get(), std::move(tree));
}

}  // namespace Common

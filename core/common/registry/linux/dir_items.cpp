/*
 * Leads from the in-memory mount tree down to key files on disk. Opening a leaf of the tree hands
 * its mount to the fab, which opens or makes the directory and returns a CommonDirItem. That
 * item's iterator turns file names into key names, and opening an entry gives a FileItem over the
 * file. Inner items and their iterators borrow the tree and the fab, so the RootItem that owns
 * both must outlive them.
 */
#include "core/common/registry/linux/dir_items.h"

#include "core/common/assert.h"
#include "core/common/registry/linux/file_accessor.h"
#include "core/common/registry/linux/file_item.h"
#include "core/file/utils.h"
#include "core/include/common/registry/registry_errors.h"

namespace Common::Registry {
namespace {

const UChar16 kDot[] = {u'.', 0};

// Opening "." gives a separate object for the same directory, which the new owner can keep or
// destroy without touching the original.
std::unique_ptr<rio_dir> SecondObject(rio_dir& dir) { return std::unique_ptr<rio_dir>(dir.OpenDir(kDot)); }

class MemIterator : public ItemIterator {
 public:
  MemIterator(const StandardTree* entry, ItemFab* fab) : m_entry(entry), m_fab(fab) {}
  void Next() override { ++m_index; }
  bool IsValid() override { return m_index < m_entry->children.size(); }
  UString GetName() override { return IsValid() ? m_entry->children[m_index]->name : UString(); }
  ItemSort GetSort() override { return KEY; }
  Error OpenItem(std::unique_ptr<Item>& out) override {
    if (!IsValid()) return REG_ERROR(REG_ERROR_DELETED_ITERATOR);
    const StandardTree& child = *m_entry->children[m_index];
    // A leaf stands for a mount, so opening it can create directories on disk; an inner entry only
    // gets another view of the tree.
    if (child.IsLeaf()) return m_fab->Create(*child.mount, out);
    out = std::make_unique<MemItem>(&child, m_fab);
    return Error();
  }
  Error CanDelete() override { return REG_ERROR(REG_ERROR_NOT_SUPPORTED); }
  Error Delete() override { return REG_ERROR(REG_ERROR_NOT_SUPPORTED); }

 private:
  const StandardTree* m_entry;
  ItemFab* m_fab;
  std::size_t m_index = 0;
};

class DirIterator : public ItemIterator {
 public:
  DirIterator(rio_dir* dir, const UString& prefix, const UString& suffix)
      : m_dir(dir), m_prefix(prefix), m_suffix(suffix), m_entries(dir->GetIterator()) {}
  void Next() override {
    if (m_entries) m_entries->Next();
  }
  // A listing that holds a failure, or that could not be started, reads as finished.
  bool IsValid() override { return m_entries && !m_entries->HoldsFailure(); }
  UString GetName() override {
    const UString file = FileName();
    const std::size_t affixes = m_prefix.size() + m_suffix.size();
    // The length test keeps prefix and suffix from sharing characters: with "ab" and "bc", the
    // file "abc" has 3 characters against 4 and keeps its whole name. A file without both affixes
    // is listed under its full name too.
    if (file.size() >= affixes && file.compare(0, m_prefix.size(), m_prefix) == 0 &&
        file.compare(file.size() - m_suffix.size(), m_suffix.size(), m_suffix) == 0) {
      return file.substr(m_prefix.size(), file.size() - affixes);
    }
    return file;
  }
  ItemSort GetSort() override { return KEY; }
  Error OpenItem(std::unique_ptr<Item>& out) override {
    if (!IsValid()) return REG_ERROR(REG_ERROR_DELETED_ITERATOR);
    std::unique_ptr<rio_dir> dir = SecondObject(*m_dir);
    if (!dir) return TakeFileError(*m_dir);
    // The accessor gets the full file name, the item the stripped key name. Passing false makes
    // FileItem read the file at once, so its open error can be checked before out is set.
    auto item = std::make_unique<FileItem>(CreateCommonFileAccessor(std::move(dir), FileName()), GetName(), false);
    if (item->OpenError()) return item->OpenError();
    out = std::move(item);
    return Error();
  }
  Error Delete() override {
    if (!IsValid()) return REG_ERROR(REG_ERROR_DELETED_ITERATOR);
    m_dir->Remove(FileName().c_str());
    Error error = TakeFileError(*m_dir);
    // Gone already is what was asked for.
    if (error.GetCode() == FILE_ERROR_NOT_FOUND) return Error();
    return error;
  }

 private:
  UString FileName() {
    const UChar16* name = IsValid() ? m_entries->GetName() : nullptr;
    return name ? UString(name) : UString();
  }

  // Borrowed from the CommonDirItem, as are both affixes, so the iterator must not outlive that
  // item.
  rio_dir* m_dir;
  const UString& m_prefix;
  const UString& m_suffix;
  std::unique_ptr<i_dir::iterator> m_entries;
};

}  // namespace

std::unique_ptr<ItemIterator> MemItem::CreateIterator() { return std::make_unique<MemIterator>(m_entry, m_fab); }

Error MemItem::CreateSubitem(ItemSort, const UString&, std::unique_ptr<Item>&) {
  return REG_ERROR(REG_ERROR_NOT_SUPPORTED);
}

// The base class takes its raw pointers before the members take ownership; moving a unique_ptr
// leaves the object where it is, so they stay valid.
RootItem::RootItem(std::unique_ptr<StandardTree> tree, std::unique_ptr<ItemFab> fab)
    : MemItem(tree.get(), fab.get()), m_standardTreeHolder(std::move(tree)), m_fab(std::move(fab)) {
  DORNICK_ASSERT_AT(m_standardTreeHolder.get() && m_fab.get(), __FILE__, __LINE__);
}

Error CommonDirItemFab::Create(const DirectoryMount& mount, std::unique_ptr<Item>& out) {
  std::unique_ptr<rio_dir> dir = SecondObject(*m_base);
  if (!dir) return REG_ERROR(REG_ERROR_DIRECTORY_CREATE);
  const UString& path = mount.directory;
  // Empty components are skipped: "a//b" opens "a", then "b", and an empty path stays at the base
  // directory.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t slash = path.find(u'/', start);
    if (slash == UString::npos) slash = path.size();
    const UString component = path.substr(start, slash - start);
    start = slash + 1;
    if (component.empty()) continue;
    std::unique_ptr<rio_dir> next(dir->OpenDir(component.c_str()));
    if (!next) {
      // The result of the creation is not looked at; the second open decides, so a directory that
      // another process made in between is accepted.
      dir->CreateDir(component.c_str(), nullptr);
      next.reset(dir->OpenDir(component.c_str()));
    }
    if (!next) return REG_ERROR(REG_ERROR_DIRECTORY_CREATE);
    dir = std::move(next);
  }
  if (Error error = CreateDirectoryRecursive(dir.get())) return error;
  DORNICK_ASSERT_AT(dir.get(), __FILE__, __LINE__);
  out = std::make_unique<CommonDirItem>(std::move(dir), mount.prefix, mount.suffix);
  return Error();
}

std::unique_ptr<ItemIterator> CommonDirItem::CreateIterator() {
  return std::make_unique<DirIterator>(m_dir.get(), m_prefix, m_suffix);
}

Error CommonDirItem::CreateSubitem(ItemSort sort, const UString& name, std::unique_ptr<Item>& out) {
  // A mount directory holds key files only, and a key name is one file name.
  if (sort != KEY || name.find(u'/') != UString::npos || name.find(UChar16(0)) != UString::npos) {
    return REG_ERROR(REG_ERROR_NOT_SUPPORTED);
  }
  std::unique_ptr<rio_dir> dir = SecondObject(*m_dir);
  if (!dir) return TakeFileError(*m_dir);
  // No file is made yet. Passing true marks the item as modified, so its destructor writes the
  // file unless the item was deleted first, merging with a key file of that name found on disk by
  // then.
  out = std::make_unique<FileItem>(CreateCommonFileAccessor(std::move(dir), m_prefix + name + m_suffix), name, true);
  return Error();
}

}  // namespace Common::Registry

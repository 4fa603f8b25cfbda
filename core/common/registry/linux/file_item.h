#pragma once
// One key file: read when its key is first reached, written back when the
// last object inside it is released. The write-back merges three trees under
// the file's exclusive lock (as read at opening, as changed here, as found
// now), so that changes made meanwhile by other programs survive.
#include <memory>

#include "core/common/registry/linux/file_accessor.h"
#include "core/common/registry/linux/items.h"
#include "core/common/registry/linux/tag_item.h"
#include "core/xml/xml_tag.h"

namespace Common::Registry {

class FileItem : public Item {
 public:
  // Reads the file. A file that is absent (or `isNew`) starts as the empty
  // key, marked modified; one that does not parse reads as the empty key but
  // is left alone unless something changes.
  FileItem(std::unique_ptr<FileAccessor> accessor, const UString& name, bool isNew);
  // Writes the file back when it was modified and not deleted; a failure goes
  // to the thread's KeyFileWriteWatch.
  ~FileItem() override;

  // Not empty when the file exists but could not be opened or locked; the
  // key is then unavailable and the item is never written back.
  const Error& OpenError() const { return m_openError; }

  std::unique_ptr<ItemIterator> CreateIterator() override { return m_rootItem->CreateIterator(); }
  std::unique_ptr<ItemProps> GetProps() override { return m_rootItem->GetProps(); }
  void MarkDeleted() override { m_deleted = true; }
  Error CreateSubitem(ItemSort sort, const UString& name, std::unique_ptr<Item>& out) override {
    return m_rootItem->CreateSubitem(sort, name, out);
  }

 private:
  // Empty on success; otherwise the key file is as it was.
  Error WriteBack();

  UString m_name;
  std::unique_ptr<FileAccessor> m_accessor;
  xml_document m_originalData;
  xml_document m_currentXmlData;
  std::unique_ptr<TagItem> m_rootItem;
  bool m_deleted = false;
  bool m_modified = false;
  Error m_openError;
};

// The root element of an empty key file of `name`.
xml_document NewKeyFileRoot(const UString& name);

// Rewinds `file` and parses it; false (and no tree) when it does not parse.
bool ParseKeyFile(ri_file& file, xml_document& out);

// Appends to `output` the merged "value" and "key" children of the opening
// (O), working (N) and on-disk (D) elements, any of which may be null.
void MergeKeyTags(const xml_tag* original, const xml_tag* current, const xml_tag* onDisk, xml_tag& output);

// Which of an entry's three elements is written, or null when none is.
const xml_tag* ResolveMergeItem(const xml_tag* original, const xml_tag* current, const xml_tag* onDisk, bool isKey);

}  // namespace Common::Registry

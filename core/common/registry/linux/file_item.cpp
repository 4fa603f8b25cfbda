#include "core/common/registry/linux/file_item.h"

#include <cstring>
#include <map>

#include "core/common/assert.h"
#include "core/file/memfile.h"
#include "core/include/common/registry/registry.h"

namespace Common::Registry {
namespace {

struct MergeItem {
  const xml_tag* originalData = nullptr;
  const xml_tag* newData = nullptr;
  const xml_tag* onDiskData = nullptr;
};

using MergeMap = std::map<UString, MergeItem>;

// Children named exactly `elementName` that carry a "name"; a later child of
// one name replaces an earlier one of the same tree. Values are found by
// their names in any case, so they are merged so too.
void CollectMergeItems(const xml_tag* tree, const xml_tag* MergeItem::*slot, const char* elementName, MergeMap& map) {
  if (tree == nullptr) return;
  const bool values = std::strcmp(elementName, "value") == 0;
  for (const auto& child : tree->Children) {
    if (child->Name != elementName) continue;
    auto name = child->Attributes.find("name");
    if (name == child->Attributes.end()) continue;
    map[values ? UpperName(name->second) : name->second].*slot = child.get();
  }
}

void CollectAll(const xml_tag* o, const xml_tag* n, const xml_tag* d, const char* elementName, MergeMap& map) {
  CollectMergeItems(o, &MergeItem::originalData, elementName, map);
  CollectMergeItems(n, &MergeItem::newData, elementName, map);
  CollectMergeItems(d, &MergeItem::onDiskData, elementName, map);
}

const UString& FirstText(const xml_tag& element) {
  static const UString empty;
  return element.Text.empty() ? empty : element.Text[0];
}

bool SameValue(const xml_tag& a, const xml_tag& b) {
  return a.getString("type", {}) == b.getString("type", {}) && FirstText(a) == FirstText(b);
}

}  // namespace

xml_document NewKeyFileRoot(const UString& name) {
  auto root = std::make_unique<xml_tag>("registry");
  root->setString("name", name);
  return root;
}

bool ParseKeyFile(ri_file& file, xml_document& out) {
  file.Rewind();
  unsigned line = 0, column = 0;
  xml_document tree;
  if (!ParseXmlDocument(tree, file, line, column) || !tree) return false;
  out = std::move(tree);
  return true;
}

const xml_tag* ResolveMergeItem(const xml_tag* o, const xml_tag* n, const xml_tag* d, bool isKey) {
  if (o == nullptr) {
    if (n != nullptr) return n;  // added here
    if (d != nullptr) return d;  // added elsewhere
    DORNICK_ASSERT_AT(o != 0 || n != 0 || d != 0, __FILE__, __LINE__);
    return nullptr;
  }
  if (n == nullptr || d == nullptr) return nullptr;  // deleted here, or elsewhere
  if (isKey) return d;                               // stays; merged below
  // A value this program left as it was takes the on-disk copy, so that
  // another program's change to it survives.
  return SameValue(*n, *o) ? d : n;
}

void MergeKeyTags(const xml_tag* o, const xml_tag* n, const xml_tag* d, xml_tag& output) {
  MergeMap values, keys;
  CollectAll(o, n, d, "value", values);
  CollectAll(o, n, d, "key", keys);
  // Written in the order of their names as they stand, as a file without
  // namesakes always was.
  std::map<UString, const xml_tag*> chosenValues;
  for (const auto& [id, item] : values) {
    const xml_tag* chosen = ResolveMergeItem(item.originalData, item.newData, item.onDiskData, false);
    if (chosen != nullptr) chosenValues.emplace(chosen->getString("name", {}), chosen);
  }
  for (const auto& [name, chosen] : chosenValues) {
    auto value = std::make_unique<xml_tag>("value");
    value->setString("name", name);
    value->setString("type", chosen->getString("type", {}));
    value->Text[0] = FirstText(*chosen);
    output.insertChild(output.Text.size(), std::move(value));
  }
  for (const auto& [name, item] : keys) {
    if (ResolveMergeItem(item.originalData, item.newData, item.onDiskData, true) == nullptr) continue;
    auto key = std::make_unique<xml_tag>("key");
    key->setString("name", name);
    xml_tag* child = output.insertChild(output.Text.size(), std::move(key));
    MergeKeyTags(item.originalData, item.newData, item.onDiskData, *child);
  }
}

FileItem::FileItem(std::unique_ptr<FileAccessor> accessor, const UString& name, bool isNew)
    : m_name(name), m_accessor(std::move(accessor)) {
  bool absent = isNew;
  if (!isNew) {
    std::unique_ptr<ri_file> file;
    Error error = m_accessor->OpenForRead(file);
    if (error.GetCode() == FILE_ERROR_NOT_FOUND) {
      absent = true;
    } else if (error) {
      // Reading it as empty would let a later change drop its contents.
      m_openError = error;
      m_deleted = true;
    } else if (ParseKeyFile(*file, m_currentXmlData)) {
      m_originalData = std::make_unique<xml_tag>(*m_currentXmlData);
    }
  }
  if (!m_currentXmlData) {
    m_currentXmlData = NewKeyFileRoot(name);
    m_modified = absent;
  }
  const xml_document& CurrentXmlData = m_currentXmlData;
  DORNICK_ASSERT_AT(CurrentXmlData->getString("name", UString()) == name, __FILE__, __LINE__);
  m_rootItem = std::make_unique<TagItem>(m_currentXmlData.get(), &m_modified);
}

FileItem::~FileItem() {
  if (!m_modified || m_deleted) return;
  try {
    KeyFileWriteWatch::Report(WriteBack());
  } catch (...) {
    // A destructor cannot throw; the key file stays as it was.
    KeyFileWriteWatch::Report(Error::OutOfMemory());
  }
}

Error FileItem::WriteBack() {
  std::unique_ptr<rio_file> keyFile;
  bool existed = false;
  if (Error error = m_accessor->OpenForWrite(keyFile, existed)) return error;

  xml_document onDisk;
  bool bad = false;
  if (existed && keyFile->Size() != 0) {
    if (!ParseKeyFile(*keyFile, onDisk)) {
      Error pending = TakeFileError(*keyFile);
      // Unreadable (a read error, a directory): never replaced.
      if (pending && pending.GetCode() != FILE_ERROR_END_OF_FILE) return pending;
      bad = true;
    }
  }
  // A placeholder made by OpenForWrite goes again when nothing replaces it.
  // The write's own error is the one reported over a failed removal.
  auto abandon = [&](Error error) {
    if (!existed) static_cast<void>(m_accessor->RemoveKeyFile());
    return error;
  };

  xml_document output = NewKeyFileRoot(m_name);
  MergeKeyTags(m_originalData.get(), m_currentXmlData.get(), onDisk.get(), *output);

  std::unique_ptr<Common::MemoryFile> memFile(CreateMemoryFile());
  if (!memFile) return abandon(Error::OutOfMemory());
  WriteXmlDocument(output, *memFile, XML_WRITE_INDENT | XML_WRITE_BOM);
  output.reset();
  if (memFile->HoldsFailure()) return abandon(TakeFileError(*memFile));

  std::unique_ptr<rio_file> tmpFile;
  if (Error error = m_accessor->CreateTempFile(*keyFile, tmpFile)) return abandon(error);
  // The temporary file is new and empty: every byte of it is written here, and
  // a write or sync that fails leaves the key file as it was.
  tmpFile->Write(memFile->GetData(), memFile->Size());
  tmpFile->Flush();
  Error written = TakeFileError(*tmpFile);
  tmpFile.reset();
  memFile.reset();
  if (written) {
    m_accessor->RemoveTempFile();
    return abandon(written);
  }
  // The bytes that did not parse are kept beside it, never just dropped.
  if (bad) {
    if (Error error = m_accessor->KeepBadCopy()) {
      m_accessor->RemoveTempFile();
      return error;
    }
  }
  if (Error error = m_accessor->CommitTempFile()) {
    m_accessor->RemoveTempFile();
    return abandon(error);
  }
  return Error();
}

}  // namespace Common::Registry

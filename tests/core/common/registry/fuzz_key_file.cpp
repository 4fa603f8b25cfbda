// Any bytes as a key file: parse, decode every value, write the file back as
// the write-back does, and read it again to the same values.
#include <cstring>
#include <map>
#include <memory>

#include "core/common/registry/linux/file_item.h"
#include "core/common/registry/linux/value_codec.h"
#include "core/file/memfile.h"

namespace {

struct Decoded {
  std::map<Common::UString, std::pair<std::uint32_t, RegValueVariant>> values;
  std::map<Common::UString, Decoded> keys;
  bool operator==(const Decoded&) const = default;
};

// What the write-back keeps: "value" and "key" children with a name, the
// later of two of one name.
Decoded Decode(const xml_tag& element) {
  Decoded out;
  for (const auto& child : element.Children) {
    auto name = child->Attributes.find("name");
    if (name == child->Attributes.end()) continue;
    if (child->Name == "value") {
      RegValueVariant data;
      Common::Error error = Common::Registry::Deserialize(
          child->getString("type", {}), child->Text.empty() ? Common::UString() : child->Text[0], data);
      out.values[name->second] = {error.GetCode(), error ? RegValueVariant() : data};
    } else if (child->Name == "key") {
      out.keys[name->second] = Decode(*child);
    }
  }
  return out;
}

bool Parse(const void* data, std::size_t size, xml_document& root) {
  std::unique_ptr<Common::MemoryFile> file(CreateMemoryFile());
  std::uint64_t written = 0;
  file->Write(data, size, written);
  if (written != size) return false;
  return Common::Registry::ParseKeyFile(*file, root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xml_document root;
  if (!Parse(data, size, root)) return 0;
  const Decoded before = Decode(*root);

  xml_document output = Common::Registry::NewKeyFileRoot(root->getString("name", {}));
  Common::Registry::MergeKeyTags(nullptr, root.get(), nullptr, *output);
  std::unique_ptr<Common::MemoryFile> written(CreateMemoryFile());
  WriteXmlDocument(output, *written, XML_WRITE_INDENT | XML_WRITE_BOM);
  if (written->HoldsFailure()) __builtin_trap();

  xml_document again;
  if (!Parse(written->GetData(), static_cast<std::size_t>(written->Size()), again)) __builtin_trap();
  if (!(Decode(*again) == before)) __builtin_trap();
  return 0;
}

/*
 * Loads an XML entry of the archive and finds named strings in it. A language change only raises a
 * shared counter; the next FindString sees that its loader's number differs and loads the entry
 * again under the loader's lock.
 */
#include "core/common/resource/xml_resource_dynamic_impl.h"

#include <atomic>
#include <memory>

#include "core/common/assert.h"
#include "core/common/language.h"
#include "core/common/zipopen.h"

namespace {

constexpr const char kSource[] = "core/common/resource/xml_resource_dynamic_impl";

constexpr unsigned short kEmpty[1] = {0};

std::atomic<std::int64_t> g_generation{0};

// Appends the entry's current document (null when missing or not XML) and
// takes the current generation.
void Load(ResourceLoader& loader) {
  // Taken before the entry is read: a language change during the load leaves this number old, so
  // the next lookup loads again instead of keeping a stale document.
  loader.generation = g_generation.load();
  xml_document document;
  std::unique_ptr<si_file> file(CreateSIFileWrapper(ZipOpenFile(loader.archive, loader.entry.c_str(), nullptr)));
  unsigned line = 0, column = 0;
  if (file && !ParseXmlDocument(document, *file, line, column)) document.reset();
  // A failed load is appended too, as null, so lookups give null until the next language change
  // and not the texts of the former language.
  loader.documents.push_back(std::move(document));
}

}  // namespace

void BumpResourceGeneration() { ++g_generation; }

ResourceLoader* CreateResourceLoader(zip_file_impl* archive, const char* entry) {
  auto loader = std::make_unique<ResourceLoader>();
  loader->archive = archive;
  loader->entry = entry ? entry : "";
  AddLanguageListener(BumpResourceGeneration);
  std::lock_guard<std::recursive_mutex> lock(loader->mutex);
  Load(*loader);
  if (!loader->documents.back()) return nullptr;
  return loader.release();
}

void DestroyResourceLoader(ResourceLoader* loader) { delete loader; }

const unsigned short* ResourceLoader::FindString(ResourceLoader* loader, const char* name) {
  if (!loader || !name) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(loader->mutex);
  if (loader->generation != g_generation.load()) Load(*loader);
  const xml_document& document = loader->documents.back();
  if (!document) return nullptr;
  Common::UString wide;
  for (const char* p = name; *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
  for (const std::unique_ptr<xml_tag>& child : document->Children) {
    if (child->Name != "string") continue;
    const auto attribute = child->Attributes.find("name");
    if (attribute == child->Attributes.end() || attribute->second != wide) continue;
    if (child->Text.empty()) return kEmpty;
    if (child->Text.size() == 1) return child->Text[0].c_str();
    // The element's address can serve as key because its document is kept as long as the loader.
    // Map nodes do not move, so the returned pointer survives later insertions.
    auto [joined, made] = loader->joined.try_emplace(child.get());
    if (made) {
      for (const Common::UString& piece : child->Text) joined->second += piece;
    }
    return joined->second.c_str();
  }
  AssertFailed("false", kSource, 74);
  return nullptr;
}

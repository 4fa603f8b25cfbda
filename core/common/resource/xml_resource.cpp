/*
 * Holds the one loader of "resource.xml" in a function-local static and looks names up through it.
 */
#include "core/common/resource/xml_resource.h"

#include <cstdlib>

#include "core/common/assert.h"
#include "core/common/resource/resource_archive.h"
#include "core/common/resource/xml_resource_dynamic_impl.h"

namespace {
void DestroyProcessLoader() {
  ResourceLoader*& loader = GetResourceLoader();
  DestroyResourceLoader(loader);
  // A lookup after this gets null from FindString instead of reaching a deleted loader.
  loader = nullptr;
}
}  // namespace

ResourceLoader*& GetResourceLoader() {
  static ResourceLoader* loader = [] {
    ResourceLoader* made = CreateResourceLoader(OpenSelfArchive(), "resource.xml");
    if (!made) {
      AssertFailed("ResourceLoader", "core/common/xml_resource", 25);
    } else {
      // Exit handlers run in reverse order: registered after the archive's closing, this one runs
      // before it.
      std::atexit(DestroyProcessLoader);
    }
    return made;
  }();
  return loader;
}

const unsigned short* GetResourceValue(const char* name) {
  return ResourceLoader::FindString(GetResourceLoader(), name);
}

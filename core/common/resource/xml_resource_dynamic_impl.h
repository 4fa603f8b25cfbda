#pragma once
// The loader of "resource.xml": named strings, reloaded through the language
// list whenever the interface language has changed. Every document it loads
// is kept until the loader is destroyed, so a text it handed out stays valid.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/ustring.h"
#include "core/xml/xml_tag.h"

class zip_file_impl;

struct ResourceLoader {
  std::vector<xml_document> documents;  // oldest first; the newest is current
  std::string entry;
  zip_file_impl* archive = nullptr;  // not owned
  std::int64_t generation = 0;
  std::recursive_mutex mutex;
  // Values made of several text nodes, joined once per element.
  std::map<const xml_tag*, Common::UString> joined;

  // The text of the first `string` element of the newest document whose
  // `name` is exactly `name`; an element without text gives the empty text.
  // Null (after the assertion "false") when there is none.
  static const unsigned short* FindString(ResourceLoader* loader, const char* name);
};

// Null when the entry is missing or is not XML.
ResourceLoader* CreateResourceLoader(zip_file_impl* archive, const char* entry);
void DestroyResourceLoader(ResourceLoader* loader);

// Language listener: every change makes all loaders stale.
void BumpResourceGeneration();

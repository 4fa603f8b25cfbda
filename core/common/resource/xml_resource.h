#pragma once
// Named product strings of the archive's "resource.xml" (a language folder's
// copy wins over the root's), looked up by exact name.
#include "core/common/ustring.h"

struct ResourceLoader;

// The process-wide loader, made at first use from the resource archive;
// null (after the assertion "ResourceLoader") when "resource.xml" cannot be
// loaded, for the rest of the process.
ResourceLoader*& GetResourceLoader();

// The value, owned by the loader and valid until exit; null when missing.
const unsigned short* GetResourceValue(const char* name);

// A copy of the value; a missing name throws Common::Error 25 "The string
// resource is not found." with the name as its property "token".
Common::UString GetStringResource(const char* name);

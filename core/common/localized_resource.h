#pragma once
// Localized entries of a resource archive: the copy of an entry for a
// language lies in the folder named by its code ("de/resource.xml"); the
// English copy, and the code "en", is the archive's root.
//
// Names and codes are 8-bit UTF-8 texts. Safe from several threads at once:
// each lookup goes through a view of the archive of its own, and entries are
// read under the archive's own lock.
#include <cstddef>
#include <cstdint>

class zip_file_impl;
class si_file;

// The entry for one language: the root name for "en", "<code>/<name>" for any
// other; null for a null or empty code and for a miss (the archive's pending
// error then holds the lookup's outcome). An entry that exists but cannot be
// read comes back with its pending error.
si_file* OpenLocalizedResource(zip_file_impl* archive, const char* name, const char* language);

// The entry of the first language of the list that holds it, else the root
// entry (or null). The language found ("en" for the root) is copied into the
// buffer when one of non-zero size is given.
si_file* FindLocalizedResource(zip_file_impl* archive, const char* name, char* language, std::size_t size);

// FindLocalizedResource for its language report only; a null archive leaves
// the buffer as it was.
void ZipFindFileLanguage(zip_file_impl* archive, const char* name, char* language, std::size_t size);

// The whole entry (for `language`, or through the language list when null) in
// a new buffer (array new, owned by the caller), its size in *size when asked.
// Null when the archive is null, the entry is missing or empty, larger than
// `limit` bytes (checked before the allocation), or it cannot be read whole
// and intact: the reader asks once more after the last byte, so that the
// entry's CRC-32 is checked.
uint8_t* ReadLocalizedResource(zip_file_impl* archive, const char* name, const char* language, uint32_t* size,
                               uint32_t limit);

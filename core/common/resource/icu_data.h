#pragma once
// ICU's data served from the resource archive: the entry named by ICU's own
// data name ("icudt72l.dat") is handed to ICU as its common data, and ICU is
// told never to read data files. A stored entry that is 16-byte aligned in
// its file is used in place, mapped read-only from the archive's own file;
// any other is read into memory.
#include <unicode/utypes.h>

// The archive entry that holds ICU's common data.
inline constexpr const char kIcuDataEntry[] = U_ICUDATA_NAME ".dat";

class zip_file_impl;

// Hands the archive's ICU data to ICU, once per process; later calls answer
// what the first one did. False when the archive (null) or the entry is
// missing or unusable; ICU then has no data beyond what it was linked with.
bool ServeIcuDataFromArchive(zip_file_impl* archive);

enum class IcuDataServing { kNone, kInPlace, kCopy };
// How the first ServeIcuDataFromArchive served ICU's data (kNone before it).
IcuDataServing GetIcuDataServing();

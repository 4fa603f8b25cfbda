// Linked into every program that carries a resource archive: from the first
// message lookup on the catalogue follows the interface language, and the
// archive (with ICU's data) is in place before main.
#include <unicode/udata.h>

#include "core/common/resource/resource_start.h"

namespace {

// Ahead of every ordinary static initialiser, so that the first text any of
// them fetches already comes from the interface language's catalogue.
// Installing the hook touches nothing but one constant-initialised pointer.
// ICU never reads data files, archive or not.
struct ResourceStartUpInstaller {
  ResourceStartUpInstaller() {
    InstallResourceStartUp();
    UErrorCode status = U_ZERO_ERROR;
    udata_setFileAccess(UDATA_NO_FILES, &status);
  }
};
__attribute__((init_priority(101))) ResourceStartUpInstaller g_installer;

// Unless a static initialiser's lookup has run it already.
const bool g_archive_opened = StartResources();

}  // namespace

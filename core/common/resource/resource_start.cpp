#include "core/common/resource/resource_start.h"

#include <cerrno>

#include "core/common/resource/catalogue_loader.h"
#include "core/common/resource/icu_data.h"
#include "core/common/resource/message_table.h"
#include "core/common/resource/resource_archive.h"

namespace {

// Opening the archive sets off the first-use hook, which is this start-up.
thread_local bool t_starting = false;

void StartResourcesHook() { StartResources(); }

}  // namespace

bool StartResources() {
  if (t_starting) return false;
  t_starting = true;
  // Looking for the archive fails system calls on the way; lookups keep errno.
  const int saved = errno;
  zip_file_impl* archive = OpenSelfArchive();
  if (archive) ServeIcuDataFromArchive(archive);
  StartMessageCatalogue();
  errno = saved;
  t_starting = false;
  return archive != nullptr;
}

void InstallResourceStartUp() { SetMessageFirstUseHook(StartResourcesHook); }

// Linked into test programs that call popt or newt without dornick's entry:
// loads the system's copies before main, as the entry's start-up would, so
// that the bound functions resolve.
#include "products/pondrel/install/msi/linux_install/runtime_libraries.h"

namespace {

const char* const kPopt[] = {"libpopt.so.0", nullptr};
const char* const kNewt[] = {"libnewt.so.0.52", nullptr};

const bool kLoaded = LoadFirstLibrary(kPopt) && LoadFirstLibrary(kNewt);

}  // namespace

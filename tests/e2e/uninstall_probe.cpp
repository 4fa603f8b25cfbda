// dornick's uninstall road for tests inside the throw-away root: the log,
// the uninstalling installer object and the uninstall flow, with the options
// "--uninstall", "--purge", "--auto" and "--pelloq" taken as given, and with
// "--screen" on the newt screen (newt comes from the system's library). Exits
// with the code of the ExitError that ends the flow, or 1 after an error
// (its text on standard error). Test-only program.
#include <newt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/common/error.h"
#include "processor/ref/library_start.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installer.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/system_probes.h"
#include "products/pondrel/install/msi/linux_install/uninstall_flow.h"

int main(int argc, char** argv) {
  InstallerOptions& options = TheInstallerOptions;
  bool screen = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--uninstall") == 0) options.uninstall = 1;
    if (strcmp(argv[i], "--purge") == 0) options.uninstall = options.purge = 1;
    if (strcmp(argv[i], "--auto") == 0) options.auto_ = 1;
    if (strcmp(argv[i], "--pelloq") == 0) options.pelloq = 1;
    if (strcmp(argv[i], "--screen") == 0) screen = true;
  }
  Processor::Initialize();
  if (FILE* log = fopen(kInstallerLogPath, "a")) SetUnbufferedStream(TheInstallerLog, log);
  InitTextConverter();
  if (screen && newtInit() == 0) {
    atexit([] { newtFinished(); });
    newtCls();
    TextUiActive = 1;
  }
  try {
    InitializeSettings();
    RunUninstallAndExit(GetInstaller(options.uninstall != 0));
  } catch (const ExitError& exit) {
    return exit.code;
  } catch (const Error& error) {
    fprintf(stderr, "Error: %s\n", error.descr != nullptr ? error.descr : "");
  } catch (const Common::Error&) {
    fprintf(stderr, "Common::Error\n");
  }
  return 1;
}

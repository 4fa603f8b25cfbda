// The once-per-run question whether required packages may be installed
// with YUM, on the real newt screen: asks it, then tries a second install
// by YUM, with every command answered by the recording runner. Writes
// "<accepted> <outcome of the second install> <commands run>" to the file
// named by the first argument once the screen is finished. Test-only program.
#include <newt.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_method_yum.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "tests/products/pondrel/install/msi/linux_install/recording_command_runner.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  RecordingCommandRunner runner;
  runner.AnswerPrefix("rpm -q ", "", 1);
  setlocale(LC_CTYPE, "");
  newtInit();
  newtCls();
  TextUiActive = 1;
  bool accepted = AskInstallWithYum("kernel-devel");
  std::string outcome = "installed";
  try {
    InstallPackageWithYum("kernel-devel", nullptr);
  } catch (const YumError&) {
    outcome = "YumError";
  }
  newtFinished();
  FILE* result = fopen(argv[1], "w");
  if (result == nullptr) return 3;
  fprintf(result, "%d %s %zu\n", accepted ? 1 : 0, outcome.c_str(), runner.commands.size());
  fclose(result);
  return 0;
}

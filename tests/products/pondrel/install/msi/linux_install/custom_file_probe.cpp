// Installs and removes custom files, taking resource entries from the
// archive beside the probe (probe.dat) and logging to standard output:
//   resource <dir> <entry> <target or ->
//   exec <dir> <name> <program>
//   remove <dir> <name>
// Each prints "ok" or "FileError: <text>". With PROBE_FILE_SIZE_LIMIT set,
// no file can grow past that many bytes (a device that fills up).
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "products/pondrel/install/msi/linux_install/custom_file.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  SetUnbufferedStream(TheInstallerLog, stdout);
  if (const char* limit = std::getenv("PROBE_FILE_SIZE_LIMIT")) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit size{std::strtoul(limit, nullptr, 10), std::strtoul(limit, nullptr, 10)};
    if (setrlimit(RLIMIT_FSIZE, &size) != 0) return 2;
  }
  Processor::String dir(argv[2]);
  Processor::String name(argv[3]);
  try {
    if (std::strcmp(argv[1], "resource") == 0 && argc == 5) {
      CustomFileResource(dir, name, Processor::String(std::strcmp(argv[4], "-") == 0 ? "" : argv[4])).Install();
    } else if (std::strcmp(argv[1], "exec") == 0 && argc == 5) {
      CustomFileExec(dir, name, argv[4]).Install();
    } else if (std::strcmp(argv[1], "remove") == 0) {
      CustomFile(dir, name).Remove();
    } else {
      return 2;
    }
    std::printf("ok\n");
  } catch (const FileError& error) {
    std::printf("FileError: %s\n", error.descr);
  }
  return 0;
}

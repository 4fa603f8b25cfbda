// Installs and removes custom files, taking resource entries from the
// archive beside the probe (probe.dat) and logging to standard output:
//   resource <dir> <entry> <target or ->
//   exec <dir> <name> <program>
//   remove <dir> <name>
//   extract - <entry>   into a temporary directory; then "left <n>", the
//                       number of files the directory holds afterwards
//                       (the run's marker aside), and "gone" or "kept": the
//                       directory after the resources
// Each prints "ok", "FileError: <text>" or the code of a Common::Error. With
// PROBE_FILE_SIZE_LIMIT set, no file can grow past that many bytes (a device
// that fills up). With PROBE_WRITE_FAULT set to a row of the whole-file
// writer's fault table, that system call fails in the resource's write.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/common/error.h"
#include "products/pondrel/install/msi/linux_install/custom_file.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/resource_temp_dir.h"
#include "products/pondrel/install/msi/linux_install/run_temp_dirs.h"
#include "tests/core/file/atomic_write_faults.h"

namespace {

// The archive is opened first and stays open; the writer's directory and
// temporary get the two descriptors after it.
bool ArmNamedWriteFault(const std::string& name) {
  for (const WriteFault& fault : WriteFaults()) {
    if (name != fault.name) continue;
    const std::vector<int> next = NextDescriptors(3);
    return ArmWriteFault(fault, next[1], next[2]);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  SetUnbufferedStream(TheInstallerLog, stdout);
  if (const char* limit = std::getenv("PROBE_FILE_SIZE_LIMIT")) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit size{std::strtoul(limit, nullptr, 10), std::strtoul(limit, nullptr, 10)};
    if (setrlimit(RLIMIT_FSIZE, &size) != 0) return 2;
  }
  if (const char* fault = std::getenv("PROBE_WRITE_FAULT"); fault != nullptr && !ArmNamedWriteFault(fault)) return 2;
  Processor::String dir(argv[2]);
  Processor::String name(argv[3]);
  try {
    if (std::strcmp(argv[1], "resource") == 0 && argc == 5) {
      CustomFileResource(dir, name, Processor::String(std::strcmp(argv[4], "-") == 0 ? "" : argv[4])).Install();
    } else if (std::strcmp(argv[1], "exec") == 0 && argc == 5) {
      CustomFileExec(dir, name, argv[4]).Install();
    } else if (std::strcmp(argv[1], "extract") == 0) {
      std::string path;
      {
        EnterpriseInstaller::TemporaryResources resources;
        try {
          resources.ExtractResource(Common::UString(argv[3], argv[3] + std::strlen(argv[3])));
          std::printf("ok\n");
        } catch (const Common::Error& error) {
          std::printf("%x\n", error.GetCode());
        }
        const Common::UString wide = resources.GetPath();
        for (unsigned short unit : wide) path.push_back(static_cast<char>(unit));
        std::size_t left = 0;
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
          if (entry.path().filename() != kRunTempMarkerName) left += entry.is_regular_file() ? 1 : 0;
        }
        std::printf("left %zu\n", left);
      }
      std::printf("%s\n", std::filesystem::exists(path) ? "kept" : "gone");
      return 0;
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

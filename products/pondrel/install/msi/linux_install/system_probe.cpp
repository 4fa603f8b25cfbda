/*
 * Answers questions about the running system through one replaceable object. Callers reach it
 * through an accessor that picks the substitute when one is set, otherwise the real
 * implementation. The path and device checks are plain stat calls in the base class, so a
 * substitute inherits them unless it overrides them.
 */
#include "products/pondrel/install/msi/linux_install/system_probe.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>

#include <cstdio>

#include "products/pondrel/install/msi/linux_install/distribution.h"
#include "products/pondrel/install/msi/linux_install/system_probe_test_seam.h"

bool SystemProbe::SystemPathExists(const char* path) {
  struct stat status;
  return stat(path, &status) == 0;
}

bool SystemProbe::DeviceNumber(const char* path, unsigned& major, unsigned& minor) {
  struct stat status;
  if (stat(path, &status) != 0) return false;
  // st_rdev is the device the node stands for, not the one it is stored on: /dev/sda1 gives 8 and
  // 1.
  major = ::major(status.st_rdev);
  minor = ::minor(status.st_rdev);
  return true;
}

namespace {

class RunningSystemProbe final : public SystemProbe {
 public:
  bool Uname(std::string& release, std::string& machine) override {
    struct utsname name;
    if (uname(&name) != 0) return false;
    release = name.release;
    machine = name.machine;
    return true;
  }
  char* GlibcVersion() override { return GetGlibcVersion(); }
  bool ReadSystemFile(const char* path, std::string& content) override {
    FILE* file = fopen(path, "r");
    if (file == nullptr) return false;
    content.clear();
    char piece[4096];
    size_t got;
    while ((got = fread(piece, 1, sizeof piece, file)) > 0) content.append(piece, got);
    // fread returns 0 both at the end and on an error, so the stream is asked before it is closed.
    bool failed = ferror(file) != 0;
    fclose(file);
    return !failed;
  }
};

RunningSystemProbe& RunningSystem() {
  static RunningSystemProbe probe;
  return probe;
}

SystemProbe* current = nullptr;

}  // namespace

SystemProbe& Probe() { return current != nullptr ? *current : RunningSystem(); }

// The probe is not owned and must outlive its use here; null brings back the real one.
SystemProbe* SetSystemProbe(SystemProbe* probe) {
  SystemProbe* previous = current;
  current = probe;
  return previous;
}

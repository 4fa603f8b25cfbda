#pragma once
// A system probe that answers from its fields: the kernel release and
// machine, the glibc version and kernel files.
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "products/pondrel/install/msi/linux_install/system_probe.h"
#include "products/pondrel/install/msi/linux_install/system_probe_test_seam.h"

class FakeSystemProbe : public SystemProbe {
 public:
  FakeSystemProbe() : previous_(SetSystemProbe(this)) {}
  ~FakeSystemProbe() override { SetSystemProbe(previous_); }
  FakeSystemProbe(const FakeSystemProbe&) = delete;
  FakeSystemProbe& operator=(const FakeSystemProbe&) = delete;

  // Empty: uname fails.
  std::string release = "3.10.0-1160.el7.x86_64";
  std::string machine = "x86_64";
  // None: the version cannot be determined.
  std::optional<std::string> glibc = std::string("2.36");
  // Files that can be read; any other cannot.
  std::map<std::string, std::string> files;
  // Paths of /sys and /dev that exist, with their device numbers.
  std::map<std::string, std::pair<unsigned, unsigned>> paths;

  bool Uname(std::string& outRelease, std::string& outMachine) override {
    if (release.empty()) return false;
    outRelease = release;
    outMachine = machine;
    return true;
  }
  char* GlibcVersion() override { return glibc ? strdup(glibc->c_str()) : nullptr; }
  bool ReadSystemFile(const char* path, std::string& content) override {
    auto it = files.find(path);
    if (it == files.end()) return false;
    content = it->second;
    return true;
  }
  bool SystemPathExists(const char* path) override { return paths.count(path) != 0; }
  bool DeviceNumber(const char* path, unsigned& major, unsigned& minor) override {
    auto it = paths.find(path);
    if (it == paths.end()) return false;
    major = it->second.first;
    minor = it->second.second;
    return true;
  }

 private:
  SystemProbe* previous_;
};

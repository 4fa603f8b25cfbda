#pragma once
// What the package, kernel-module and flow code asks of the running system
// and a throw-away root cannot stage: the kernel's identity, the C library's
// version and files of /proc and /sys. The shipped program always asks the
// system; tests answer through system_probe_test_seam.h.
#include <string>

class SystemProbe {
 public:
  virtual ~SystemProbe() = default;

  // uname's release and machine; false when uname fails.
  virtual bool Uname(std::string& release, std::string& machine) = 0;
  // The glibc version as GetGlibcVersion finds it (malloc'ed, the caller
  // frees it), or null when it cannot be determined.
  virtual char* GlibcVersion() = 0;
  // The whole content of a kernel file ("/proc/modules",
  // "/proc/net/ip_tables_names"...); false when it cannot be read.
  virtual bool ReadSystemFile(const char* path, std::string& content) = 0;
  // Whether a system path (below /sys, /dev, /lib/modules) exists.
  virtual bool SystemPathExists(const char* path);
  // The device number of a node below /dev; false when it cannot be stat'ed.
  virtual bool DeviceNumber(const char* path, unsigned& major, unsigned& minor);
};

// The process's probe.
SystemProbe& Probe();

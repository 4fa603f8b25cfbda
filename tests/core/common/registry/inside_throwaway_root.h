#pragma once
// Probes that write below /etc and the home directory run only inside the
// throw-away root, which runs its command below an init of its own whose
// arguments name the script.
#include <fstream>
#include <string>

inline bool InsideThrowawayRoot() {
  std::ifstream in("/proc/1/cmdline", std::ios::binary);
  for (std::string arg; std::getline(in, arg, '\0');) {
    if (arg == "throwaway-root") return true;
  }
  return false;
}

// A fuzz target's scratch folder: made once per process below the build
// tree (DORNICK_FUZZ_SCRATCH, given by dornick_fuzz), removed with whatever
// the inputs left in it when libFuzzer exits.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

inline const std::string& FuzzScratchDir() {
  static const std::string directory = [] {
    std::error_code ignored;
    std::filesystem::create_directories(DORNICK_FUZZ_SCRATCH, ignored);
    std::string pattern = std::string(DORNICK_FUZZ_SCRATCH) + "/run.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    return pattern;
  }();
  static const bool removedAtExit = atexit([] {
                                      std::error_code ignored;
                                      std::filesystem::remove_all(directory, ignored);
                                    }) == 0;
  (void)removedAtExit;
  return directory;
}

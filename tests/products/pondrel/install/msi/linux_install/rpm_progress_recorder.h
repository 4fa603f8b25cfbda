/*
 * Appends the two figures of each Progress call to parallel vectors in call order and drops
 * StartPackage, so a test can read the sequence afterwards.
 */
#pragma once
// A package progress sink that keeps every Progress call.
#include <cstdint>
#include <vector>

#include "products/pondrel/install/msi/linux_install/progress_window.h"

class RpmProgressRecorder : public rpmProgress {
 public:
  void StartPackage(std::uint64_t, const char*, const char*) override {}
  void Progress(std::uint64_t amount, std::uint64_t total) override {
    amounts.push_back(amount);
    totals.push_back(total);
  }
  std::vector<std::uint64_t> amounts;
  std::vector<std::uint64_t> totals;
};

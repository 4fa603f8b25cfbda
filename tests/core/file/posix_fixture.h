// A scratch directory under /tmp and a posix_dir over it.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/file/unix/posixsp.h"
#include "tests/core/common/temp_dir.h"

// Widens byte by byte without decoding UTF-8, so only ASCII names and text come through unchanged.
inline Common::UString U(const std::string& s) { return Common::UString(s.begin(), s.end()); }
// The reverse of U: keeps the low byte of each unit, and gives an empty string for null.
inline std::string Narrow(const unsigned short* s) {
  std::string out;
  for (; s && *s; ++s) out.push_back(char(*s));
  return out;
}

class PosixFixture : public testing::Test {
 protected:
  void SetUp() override {
    temp_ = std::make_unique<TempDir>("posixsp");
    root_ = temp_->path();
    dir_ = std::make_unique<posix_dir>(root_);
  }
  // Drops the posix_dir before the temporary directory it was opened on.
  void TearDown() override {
    dir_.reset();
    temp_.reset();
  }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  // A failed ASSERT leaves only this helper, so the calling test runs on.
  void WriteFile(const std::string& name, const std::string& content) {
    const int fd = open(Path(name).c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
    close(fd);
  }
  // A file that cannot be opened gives "(missing)", which tells it apart from an empty one.
  std::string ReadFile(const std::string& name) {
    std::string out;
    const int fd = open(Path(name).c_str(), O_RDONLY);
    if (fd < 0) return "(missing)";
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
    close(fd);
    return out;
  }

  std::unique_ptr<TempDir> temp_;
  std::string root_;
  std::unique_ptr<posix_dir> dir_;
};

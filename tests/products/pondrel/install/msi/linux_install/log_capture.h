/*
 * While one object lives, the global TheInstallerLog writes to its temporary file, so two captures
 * must not overlap: the first destroyed detaches the log for both.
 */
#pragma once
// Points the installer log at a scratch file for one test and reads it back.

#include <cstdio>
#include <string>

#include "products/pondrel/install/msi/linux_install/install_log.h"

class LogCapture {
 public:
  explicit LogCapture(int level = kLogInfo) : file_(tmpfile()) {
    SetUnbufferedStream(TheInstallerLog, file_);
    TheInstallerLog.level = level;
  }
  ~LogCapture() {
    // Detached before fclose, so the global never holds a closed stream.
    TheInstallerLog.file = nullptr;
    TheInstallerLog.level = kLogInfo;
    fclose(file_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const {
    std::string text;
    rewind(file_);
    char block[4096];
    size_t got;
    while ((got = fread(block, 1, sizeof block, file_)) > 0) text.append(block, got);
    // Later log writes then append after the text already read.
    fseek(file_, 0, SEEK_END);
    return text;
  }

 private:
  FILE* file_;
};

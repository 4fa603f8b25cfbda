#pragma once
// Shell-script bundles for tests: a 4096-byte "#!/bin/bash" head with the
// sizes and the digest of the data part, the installer part, the data part.
// Digests come from md5sum, not from the code under test.

#include <cstdio>
#include <string>

#include "tests/core/common/temp_base.h"

namespace BundleFixture {

inline std::string Md5sum(const std::string& data) {
  std::string name = TempBase() + "/md5sum.XXXXXX";
  int fd = mkstemp(name.data());
  FILE* file = fdopen(fd, "w");
  fwrite(data.data(), 1, data.size(), file);
  fclose(file);
  std::string command = std::string("md5sum ") + name;
  FILE* pipe = popen(command.c_str(), "r");
  char digest[33] = {};
  if (pipe != nullptr) {
    if (fread(digest, 1, 32, pipe) != 32) digest[0] = '\0';
    pclose(pipe);
  }
  remove(name.c_str());
  return digest;
}

struct Head {
  std::string installerSize;  // empty: the installer part's size
  std::string dataSize;       // empty: the data part's size
  std::string digest;         // empty: md5sum of the data part
  bool withDigestKey = true;
};

inline std::string Make(const std::string& installer, const std::string& data, const Head& head = {}) {
  std::string text = "#!/bin/bash\n# packages bundle\n";
  text += "let INSTALLER_SIZE=" + (head.installerSize.empty() ? std::to_string(installer.size()) : head.installerSize) +
          "\n";
  text += "let INSTALLER_DATA_SIZE=" + (head.dataSize.empty() ? std::to_string(data.size()) : head.dataSize) + "\n";
  if (head.withDigestKey) text += "INSTALLER_DATA_MD5=\"" + (head.digest.empty() ? Md5sum(data) : head.digest) + "\"\n";
  text += "exit 0\n";
  text.resize(4095, ' ');
  text += '\n';
  return text + installer + data;
}

// A zip of the named files of `dir`, made by the zip command.
inline std::string Zip(const std::string& dir, const std::string& files) {
  std::string command = "cd '" + dir + "' && rm -f data.zip && zip -q -X data.zip " + files + " && cat data.zip";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char block[4096];
  size_t got;
  while (pipe != nullptr && (got = fread(block, 1, sizeof block, pipe)) > 0) out.append(block, got);
  if (pipe != nullptr) pclose(pipe);
  return out;
}

}  // namespace BundleFixture

// The editor over outside input: the file's bytes and the configuration path
// (the first line of the input is the key path, the rest the file).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "enterprise/tools/agent_core_config/agent_core_config_internal.h"
#include "tests/core/common/fuzz_scratch.h"

namespace {

std::string FuzzFile() {
  static const std::string path = FuzzScratchDir() + "/ostrel.yaml";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string keyPath = input.substr(0, newline);
  const std::string content = newline == std::string::npos ? std::string() : input.substr(newline + 1);
  const std::string file = FuzzFile();
  FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(content.data(), 1, content.size(), out);
  std::fclose(out);
  try {
    AgentCoreConfig config = LoadAgentCoreConfigFile(file);
    AssignAgentCoreConfigValue(config, keyPath, "value");
    SaveAgentCoreConfig(config);
  } catch (const std::exception&) {
    // Every refusal is an exception the entry point turns into a record.
  }
  return 0;
}

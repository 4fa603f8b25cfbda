#pragma once
// The editor's steps, for its own unit and the tests; nothing else calls them.
#include <exception>
#include <string>
#include <utility>

#include <yaml-cpp/yaml.h>

#include "enterprise/tools/agent_core_config/agent_core_config.h"

// A path that names no known file, or a segment the editor refuses.
class ConfigParserException : public std::exception {
 public:
  explicit ConfigParserException(std::string message) : m_message(std::move(message)) {}
  const char* what() const noexcept override { return m_message.c_str(); }

 private:
  std::string m_message;
};

// A file that cannot be read or written; code 7.
class ConfigFileException : public std::exception {
 public:
  explicit ConfigFileException(std::string message) : m_message(std::move(message)) {}
  const char* what() const noexcept override { return m_message.c_str(); }

 private:
  std::string m_message;
};

struct AgentCoreConfig {
  std::string path;
  YAML::Node root;
};

// The file of the path's config name, loaded; throws ConfigParserException,
// ConfigFileException or the YAML library's exceptions.
AgentCoreConfig OpenAgentCoreConfig(const std::string& path);
// The document of `file`: a missing file, or one without a document, gives
// a fresh undefined root.
AgentCoreConfig LoadAgentCoreConfigFile(const std::string& file);

std::string GetAgentCoreConfigKeyPath(const std::string& path);
YAML::Node WalkAgentCoreConfigPath(AgentCoreConfig& config, const std::string& keyPath);
void AssignAgentCoreConfigValue(AgentCoreConfig& config, const std::string& keyPath, const std::string& value);
// {name, index}; the index is refused (ConfigParserException) outside 32 bits.
std::pair<std::string, int> ParseIndexedSegment(const std::string& segment);

// Writes "<file>.tmp", syncs it and renames it over the file; the old
// file's mode and owner are kept, a new file gets 0600.
void SaveAgentCoreConfig(const AgentCoreConfig& config);

AgentCoreConfigResult* MakeAgentCoreConfigResult(int code, const char* text);
AgentCoreConfigResult* MakeAgentCoreConfigResultForCode(int code);

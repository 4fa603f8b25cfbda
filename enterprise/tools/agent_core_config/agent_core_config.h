#pragma once
// Sets single values in the agent core's YAML configuration files. A C-style
// boundary: no exception leaves it; failures come back as result records.

#include <cstddef>

extern "C" {

struct AgentCoreConfigResult {
  int code;
  int number;  // always 0 from the editor
  char* message;
  char* extra1;  // always null from the editor
  char* extra2;
};

// `path` is "<config name>/<key>/<key>...", a key "name[n]" indexing a
// sequence; a null value stores the empty text. Null on success, otherwise a
// record released with FreeAgentCoreConfigResult.
AgentCoreConfigResult* SetAgentCoreConfigValue(const char* path, const char* value);

// 0 for null, otherwise releases the record and its texts and returns 1.
int FreeAgentCoreConfigResult(AgentCoreConfigResult* result);

// The standard text of a result code; empty outside 0 to 11.
const char* GetAgentCoreErrorText(int code);

// `needed` = the text's length + 1. 11 (nothing copied) when `size` is
// smaller, 1 for a null buffer, else 0 with the text copied.
int CopyAgentCoreErrorText(int code, char* buffer, std::size_t size, std::size_t* needed);
}

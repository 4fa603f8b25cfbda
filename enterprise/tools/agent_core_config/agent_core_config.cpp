/*
 * Changes one value in a YAML configuration file and reports failure as a record instead of an
 * exception. SetAgentCoreConfigValue drives the steps: the text before the first slash picks a
 * file from a fixed table, the rest is walked as keys into the loaded document, the node reached
 * takes the new text, and the whole document is written back. The steps share one AgentCoreConfig,
 * whose root is edited in place through nodes that alias it. Failures travel up as exceptions and
 * become records at the C boundary, which the caller hands back for release.
 */
#include "enterprise/tools/agent_core_config/agent_core_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>

#include "enterprise/tools/agent_core_config/agent_core_config_internal.h"

namespace {

struct NamedConfig {
  const char* name;
  const char* file;
};

// OpenAgentCoreConfig compares these names exactly; the caller's text only selects a row and does
// not become part of a file name.
const NamedConfig kConfigs[] = {
    {"ostrel", "/opt/zorvani/etc/ostrel.yaml"},
    {"info", "/opt/zorvani/var/run/ostrel/ostrel.info"},
    {"reg", "/opt/zorvani/var/ostrel/reg.yml"},
};

// Indexed by result code, so the order is part of the interface: entries 6 and 7 must keep
// matching the codes SetAgentCoreConfigValue gives to caught exceptions.
const char* const kErrorTexts[] = {
    "No error",
    "A null pointer was passed as an argument",
    "Not enough memory",
    "Connection error",
    "Server returned an incorrect response",
    "Incorrect credentials",
    "Invalid argument is provided",
    "Internal error has occured",
    "Methos is not implemented yet",
    "Token signature is invalid",
    "Token's verification failed",
    "Passed buffer is too small",
};

// Handed out when no record can be allocated; never freed.
char OutOfMemoryText[] = "Not enough memory";
// FreeAgentCoreConfigResult recognises this record by its address, so it is handed out by pointer
// and must not be copied.
AgentCoreConfigResult OutOfMemoryResult{2, 0, OutOfMemoryText, nullptr, nullptr};

[[noreturn]] void ThrowFileError(const char* what, const std::string& file, int err) {
  throw ConfigFileException(std::string("failed to ") + what + " '" + file + "': " + std::strerror(err));
}

char* CopyText(const char* text) {
  const std::size_t length = std::strlen(text);
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length + 1);
  return copy;
}

// Whole-file read; false when the file does not exist.
bool ReadWholeFile(const std::string& file, std::string& out) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    ThrowFileError("open", file, errno);
  }
  out.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so the cause of the failed read is saved first.
      const int err = errno;
      close(fd);
      ThrowFileError("read", file, err);
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return true;
}

// A write may take only part of the data: if 60 of 100 bytes go out, the next call starts at
// offset 60 with 40 left. The descriptor stays open on a throw; closing it is the caller's job.
void WriteAll(int fd, const std::string& data, const std::string& file) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t put = write(fd, data.data() + done, data.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      ThrowFileError("write", file, errno);
    }
    // Nothing stored and no reason given: the disk took no more.
    if (put == 0) ThrowFileError("write", file, ENOSPC);
    done += static_cast<std::size_t>(put);
  }
}

// "/opt/a.yaml" gives "/opt", "/a.yaml" gives "/", and a bare "a.yaml" gives ".".
std::string DirectoryOf(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

}  // namespace

AgentCoreConfig LoadAgentCoreConfigFile(const std::string& file) {
  AgentCoreConfig config{file, YAML::Node(YAML::NodeType::Undefined)};
  std::string text;
  if (!ReadWholeFile(file, text)) return config;
  YAML::Node root = YAML::Load(text);
  // A file without a document (empty, comments only) loads as a root that
  // holds no node, where the value would not reach the document; it is
  // treated as a missing file. An explicit null document is replaced by
  // whatever is assigned anyway.
  if (!root.IsNull()) config.root = root;
  return config;
}

AgentCoreConfig OpenAgentCoreConfig(const std::string& path) {
  if (path.empty()) throw ConfigParserException("config name is empty");
  // Without a slash, find gives npos and the whole path is the name; "reg/a/b" gives "reg".
  const std::string name = path.substr(0, path.find('/'));
  for (const NamedConfig& config : kConfigs) {
    if (name == config.name) return LoadAgentCoreConfigFile(config.file);
  }
  throw ConfigParserException("'" + path + "' config name is incorrect");
}

std::string GetAgentCoreConfigKeyPath(const std::string& path) {
  const std::size_t slash = path.find('/');
  return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

// The segment must end in "]". For "item[2]" the bracket is at 4 and the size is 7, so 7 - 4 - 2 =
// 1 digit is taken, giving {"item", 2}. A segment with no "[" loses its last character and gets
// index 0, as does one whose brackets hold no number.
std::pair<std::string, int> ParseIndexedSegment(const std::string& segment) {
  const std::size_t open = segment.rfind('[');
  if (open == std::string::npos) return {segment.substr(0, segment.size() - 1), 0};
  const std::string digits = segment.substr(open + 1, segment.size() - open - 2);
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise refuse a good index.
  errno = 0;
  const long index = std::strtol(digits.c_str(), nullptr, 10);
  if (errno == ERANGE || index < INT_MIN || index > INT_MAX)
    throw ConfigParserException("index of '" + segment + "' is out of range");
  return {segment.substr(0, open), static_cast<int>(index)};
}

YAML::Node WalkAgentCoreConfigPath(AgentCoreConfig& config, const std::string& keyPath) {
  YAML::Node node;
  // Node assignment in yaml-cpp writes into the node assigned to, while reset only rebinds the
  // handle. Moving down with "=" would overwrite the document at each step.
  node.reset(config.root);
  std::size_t start = 0;
  while (start <= keyPath.size()) {
    std::size_t end = keyPath.find('/', start);
    if (end == std::string::npos) end = keyPath.size();
    const std::string segment = keyPath.substr(start, end - start);
    // After the last segment, start becomes size + 1, which ends the loop. Empty segments from
    // doubled, leading or trailing slashes are skipped, so "a//b/" walks like "a/b", and an empty
    // key path returns the root itself.
    start = end + 1;
    if (segment.empty()) continue;
    if (segment.back() == ']') {
      const auto [name, index] = ParseIndexedSegment(segment);
      if (name.empty()) continue;
      YAML::Node child = node[name];
      YAML::Node element = child[index];
      node.reset(element);
    } else {
      YAML::Node child = node[segment];
      node.reset(child);
    }
  }
  return node;
}

void AssignAgentCoreConfigValue(AgentCoreConfig& config, const std::string& keyPath, const std::string& value) {
  YAML::Node node = WalkAgentCoreConfigPath(config, keyPath);
  // The node aliases the tree below config.root, so this assignment changes the document that is
  // saved later, creating a missing key on the way. With an empty key path it replaces the whole
  // document.
  node = value;
}

void SaveAgentCoreConfig(const AgentCoreConfig& config) {
  std::ostringstream stream;
  // The text is complete before the disk is touched, so a failure while emitting leaves the old
  // file as it was.
  stream << config.root;
  const std::string data = stream.str();
  const std::string& file = config.path;
  // Placed beside the target so that the rename stays inside one file system and swaps the content
  // in a single step: readers see the old file or the new one.
  const std::string temporary = file + ".tmp";

  struct stat old {};
  const bool exists = stat(file.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) ThrowFileError("stat", file, errno);
  if (exists && !S_ISREG(old.st_mode)) ThrowFileError("replace", file, EISDIR);

  // A stale temporary file (or anything planted at its name) is removed, so
  // that the exclusive create below never writes through a link.
  if (unlink(temporary.c_str()) != 0 && errno != ENOENT) ThrowFileError("remove", temporary, errno);
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) ThrowFileError("create", temporary, errno);
  try {
    if (exists) {
      // The owner comes before the mode because changing the owner can clear the set-user-ID and
      // set-group-ID bits.
      if (fchown(fd, old.st_uid, old.st_gid) != 0) ThrowFileError("set the owner of", temporary, errno);
      if (fchmod(fd, old.st_mode & 07777) != 0) ThrowFileError("set the mode of", temporary, errno);
    }
    WriteAll(fd, data, temporary);
    if (fsync(fd) != 0) ThrowFileError("sync", temporary, errno);
  } catch (...) {
    close(fd);
    unlink(temporary.c_str());
    throw;
  }
  // close can report a write error that was held back until now, so the temporary file is renamed
  // only after it succeeds.
  if (close(fd) != 0) {
    const int err = errno;
    unlink(temporary.c_str());
    ThrowFileError("write", temporary, err);
  }
  if (rename(temporary.c_str(), file.c_str()) != 0) {
    const int err = errno;
    unlink(temporary.c_str());
    ThrowFileError("rename", file, err);
  }
  // The rename is durable once the directory is; a failure here no longer
  // changes which content the file holds.
  const int dir = open(DirectoryOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

AgentCoreConfigResult* MakeAgentCoreConfigResult(int code, const char* text) {
  auto* result = new AgentCoreConfigResult{code, 0, nullptr, nullptr, nullptr};
  try {
    result->message = CopyText(text != nullptr ? text : "");
  } catch (...) {
    delete result;
    throw;
  }
  return result;
}

// The 64 bytes hold the longest table text, 40 characters plus the terminator. An unknown code
// copies the empty text, so the message is still a valid string.
AgentCoreConfigResult* MakeAgentCoreConfigResultForCode(int code) {
  auto* result = new AgentCoreConfigResult{code, 0, nullptr, nullptr, nullptr};
  try {
    result->message = new char[64]();
  } catch (...) {
    delete result;
    throw;
  }
  std::size_t needed = 0;
  CopyAgentCoreErrorText(code, result->message, 64, &needed);
  return result;
}

extern "C" {

const char* GetAgentCoreErrorText(int code) {
  if (code < 0 || code >= static_cast<int>(sizeof kErrorTexts / sizeof kErrorTexts[0])) return "";
  return kErrorTexts[code];
}

// The size is tested before the buffer, so a null buffer with size 0 serves as a length query: for
// code 0 ("No error") it returns 11 and sets needed to 9. The return values are themselves codes
// from the text table.
int CopyAgentCoreErrorText(int code, char* buffer, std::size_t size, std::size_t* needed) {
  const char* text = GetAgentCoreErrorText(code);
  const std::size_t length = std::strlen(text) + 1;
  if (needed != nullptr) *needed = length;
  if (size < length) return 11;
  if (buffer == nullptr) return 1;
  std::memcpy(buffer, text, length);
  return 0;
}

// The inner handlers turn editing failures into code 6 or 7. Building such a record allocates too,
// and an exception thrown there reaches only the outer handler, which needs no allocation.
AgentCoreConfigResult* SetAgentCoreConfigValue(const char* path, const char* value) {
  try {
    if (path == nullptr) return MakeAgentCoreConfigResultForCode(1);
    try {
      AgentCoreConfig config = OpenAgentCoreConfig(path);
      const std::string text = value != nullptr ? value : "";
      AssignAgentCoreConfigValue(config, GetAgentCoreConfigKeyPath(path), text);
      SaveAgentCoreConfig(config);
      return nullptr;
    } catch (const ConfigParserException& error) {
      return MakeAgentCoreConfigResult(6, error.what());
    } catch (const std::exception& error) {
      return MakeAgentCoreConfigResult(7, error.what());
    }
  } catch (...) {
    // Not even a record could be made: memory is exhausted.
    return &OutOfMemoryResult;
  }
}

int FreeAgentCoreConfigResult(AgentCoreConfigResult* result) {
  if (result == nullptr) return 0;
  // This record has static storage and its message is no heap block, so nothing may be deleted;
  // the caller still gets 1, as for any other record.
  if (result == &OutOfMemoryResult) return 1;
  delete[] result->message;
  delete[] result->extra1;
  delete[] result->extra2;
  delete result;
  return 1;
}
}

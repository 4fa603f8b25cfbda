#pragma once
// A command runner that runs nothing: it keeps every command with its added
// environment, in order, and answers from a table. Timing and signals are
// tested with real stand-ins instead.
#include <sys/mman.h>
#include <unistd.h>

#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "products/pondrel/install/msi/linux_install/command_runner.h"
#include "products/pondrel/install/msi/linux_install/command_runner_test_seam.h"

struct RecordedCommand {
  // "popen", "capture", "wait", "spawn" or "system".
  std::string kind;
  std::string text;
  std::vector<std::string> environment;
};

struct CommandAnswer {
  std::string output;
  // The exit code; -1 for a child killed by a signal. System() hands it
  // back as a raw wait status.
  int exitCode = 0;
};

class RecordingCommandRunner : public CommandRunner {
 public:
  RecordingCommandRunner() : previous_(SetCommandRunner(this)) {}
  ~RecordingCommandRunner() override {
    SetCommandRunner(previous_);
    for (auto& [stream, code] : streams_) fclose(stream);
  }
  RecordingCommandRunner(const RecordingCommandRunner&) = delete;
  RecordingCommandRunner& operator=(const RecordingCommandRunner&) = delete;

  // Answers for a command whose text is exactly `command`, or starts with it
  // when `prefix` is set (the longest prefix wins; exact texts first).
  // Several answers for one key are given in turn, the last one repeating.
  void Answer(const std::string& command, std::string output, int exitCode = 0, bool prefix = false) {
    (prefix ? prefixes_ : exact_)[command].push_back(CommandAnswer{std::move(output), exitCode});
  }
  void AnswerPrefix(const std::string& prefix, std::string output, int exitCode = 0) {
    Answer(prefix, std::move(output), exitCode, true);
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const RecordedCommand& command : commands) texts.push_back(command.text);
    return texts;
  }

  std::vector<RecordedCommand> commands;

  FILE* POpen(const std::string& command, const char*, const char* const* environment) override {
    CommandAnswer answer = Record("popen", command, environment);
    FILE* stream = tmpfile();
    if (stream == nullptr) return nullptr;
    fwrite(answer.output.data(), 1, answer.output.size(), stream);
    rewind(stream);
    streams_[stream] = answer.exitCode;
    return stream;
  }
  int PClose(FILE* stream) override {
    auto it = streams_.find(stream);
    if (it == streams_.end()) return -1;
    int code = it->second;
    fclose(stream);
    streams_.erase(it);
    return code;
  }
  int RunProcessCaptureOutput(std::string& output, const char* command, bool, const char* const* environment) override {
    CommandAnswer answer = Record("capture", command, environment);
    output = answer.output;
    return answer.exitCode;
  }
  int RunProcessAndWait(const char* command, bool, const char* const* environment) override {
    return Record("wait", command, environment).exitCode;
  }
  int RunProcess(const char* command, bool, int* input, int* output, const char* const* environment) override {
    CommandAnswer answer = Record("spawn", command, environment);
    if (input != nullptr) *input = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (output != nullptr) {
      int fd = memfd_create("recorded-output", MFD_CLOEXEC);
      if (fd >= 0) {
        if (write(fd, answer.output.data(), answer.output.size()) < 0) abort();
        lseek(fd, 0, SEEK_SET);
      }
      *output = fd;
    }
    int pid = nextPid_++;
    children_[pid] = answer.exitCode;
    return pid;
  }
  int WaitProcess(int pid) override {
    auto it = children_.find(pid);
    if (it == children_.end()) return -1;
    int code = it->second;
    children_.erase(it);
    return code;
  }
  int System(const char* command) override {
    int code = Record("system", command, nullptr).exitCode;
    return code < 0 ? 9 /* killed by SIGKILL */ : code << 8;
  }

 private:
  CommandAnswer Record(const char* kind, const std::string& command, const char* const* environment) {
    RecordedCommand recorded{kind, command, {}};
    for (const char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry)
      recorded.environment.emplace_back(*entry);
    commands.push_back(std::move(recorded));
    return Lookup(command);
  }

  CommandAnswer Lookup(const std::string& command) {
    auto take = [](std::deque<CommandAnswer>& answers) {
      CommandAnswer answer = answers.front();
      if (answers.size() > 1) answers.pop_front();
      return answer;
    };
    if (auto it = exact_.find(command); it != exact_.end()) return take(it->second);
    std::deque<CommandAnswer>* best = nullptr;
    size_t bestLength = 0;
    for (auto& [prefix, answers] : prefixes_) {
      if (command.compare(0, prefix.size(), prefix) == 0 && (best == nullptr || prefix.size() > bestLength)) {
        best = &answers;
        bestLength = prefix.size();
      }
    }
    return best != nullptr ? take(*best) : CommandAnswer{};
  }

  CommandRunner* previous_;
  std::map<std::string, std::deque<CommandAnswer>> exact_;
  std::map<std::string, std::deque<CommandAnswer>> prefixes_;
  std::map<FILE*, int> streams_;
  std::map<int, int> children_;
  // Above the kernel's ceiling for pid_max (2^22): never a real process, so
  // a kill(2) of a recorded child (or of its group) cannot reach one.
  int nextPid_ = 5000000;
};

#pragma once
// A command runner that keeps the text of every command it is asked to open
// and runs it for real (core/linex), except for the texts it has been told to
// answer itself. For tests that need the real rpm and still count the calls.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/linex/create_process.h"
#include "core/linex/linux_misc.h"
#include "products/pondrel/install/msi/linux_install/command_runner.h"
#include "products/pondrel/install/msi/linux_install/command_runner_test_seam.h"

class ForwardingCommandRunner : public CommandRunner {
 public:
  ForwardingCommandRunner() : previous_(SetCommandRunner(this)) {}
  ~ForwardingCommandRunner() override { SetCommandRunner(previous_); }
  ForwardingCommandRunner(const ForwardingCommandRunner&) = delete;
  ForwardingCommandRunner& operator=(const ForwardingCommandRunner&) = delete;

  // The output of `command`, given without running anything.
  void Answer(const std::string& command, std::string output) { answers_[command] = std::move(output); }

  std::vector<std::string> texts;

  FILE* POpen(const std::string& command, const char* mode, const char* const* environment) override {
    texts.push_back(command);
    auto answer = answers_.find(command);
    if (answer == answers_.end()) return ::POpen(command, mode, environment);
    FILE* stream = tmpfile();
    if (stream == nullptr) return nullptr;
    fwrite(answer->second.data(), 1, answer->second.size(), stream);
    rewind(stream);
    answered_.insert(stream);
    return stream;
  }
  int PClose(FILE* stream) override {
    if (answered_.erase(stream) != 0) return fclose(stream);
    return ::PClose(stream);
  }
  int RunProcessCaptureOutput(std::string& output, const char* command, bool clean,
                              const char* const* environment) override {
    return ::RunProcessCaptureOutput(output, command, clean, environment);
  }
  int RunProcessAndWait(const char* command, bool clean, const char* const* environment) override {
    return ::RunProcessAndWait(command, clean, environment);
  }
  int RunProcess(const char* command, bool clean, int* input, int* output, const char* const* environment) override {
    return ::RunProcess(command, clean, input, output, environment);
  }
  int WaitProcess(int pid) override { return ::WaitProcess(pid); }
  int System(const char* command) override { return system(command); }

 private:
  CommandRunner* previous_;
  std::map<std::string, std::string> answers_;
  std::set<FILE*> answered_;
};

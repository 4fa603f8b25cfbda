// Runs the upgrade tool through the client library, for tests inside the
// throw-away root:
//   upgrade_control_probe [--tool-path=P | --tool-number] [--interrupt]
//                         [--workflow=W]... [--stage=S] [--gate=N] [--previous=V]
// --tool-path stores P as the tool's registry value first, --tool-number a
// number in its place. --interrupt interrupts the tool from the main thread
// once it has reported a scheduled action. Prints each receiver call, then
// "result" with the chain of codes and each node's "ExitCode" and "Stderr"
// (CR and LF escaped), or "thrown" with the chain when starting failed.
// Anywhere else it refuses with status 3.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "core/common/resource/xml_resource.h"
#include "core/common/text_conversion.h"
#include "core/include/common/registry/registry_access.h"
#include "enterprise/tools/upgrade/client/source/api.h"
#include "tests/enterprise/tools/upgrade/client/recording_ipc_control.h"

namespace {

bool InsideThrowawayRoot() {
  std::ifstream in("/proc/1/cmdline", std::ios::binary);
  for (std::string arg; std::getline(in, arg, '\0');) {
    if (arg == "throwaway-root") return true;
  }
  return false;
}

// Signals the main thread at the first scheduled action.
class Receiver : public UpgradeTesting::Recording {
 public:
  void OnActionScheduled(const EnterpriseUpgrade::ActionInfo& action) override {
    Recording::OnActionScheduled(action);
    const std::lock_guard<std::mutex> lock(mutex);
    scheduled = true;
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool scheduled = false;
};

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string Utf8(const unsigned short* text) {
  std::string out;
  if (text) Utf16ToUtf8(out, text, kUpToNul);
  return out;
}

void PrintChain(const char* label, const Common::Error& error) {
  std::printf("%s %s\n", label, UpgradeTesting::Codes(error).c_str());
  for (Common::Error node = error; !node.IsEmpty(); node = node.GetReason()) {
    if (const char* exitCode = node.GetAnsi("ExitCode")) {
      std::printf("ExitCode=%s\n", exitCode);
      std::printf("Stderr=%s\n", Escaped(Utf8(node.GetWide("Stderr"))).c_str());
      std::printf("Fields=%s\n", node.GetFieldNames());
    }
  }
}

bool StartsWith(const char* arg, const char* prefix, const char** value) {
  const std::size_t n = std::strlen(prefix);
  if (std::strncmp(arg, prefix, n) != 0) return false;
  *value = arg + n;
  return true;
}

void StoreToolValue(const Common::UString* path) {
  const Common::UString key = GetStringResource("upgrade_root_regkey");
  const Common::UString name = GetStringResource("upgrade_executable_regvalue");
  Common::Error error;
  if (path)
    Common::RegistrySetValue(error, HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), *path);
  else
    Common::RegistrySetValue(error, HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), std::uint32_t{7});
  if (!error.IsEmpty()) {
    PrintChain("registry", error);
    std::exit(4);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!InsideThrowawayRoot()) {
    std::fprintf(stderr, "upgrade_control_probe: runs only inside the throw-away root\n");
    return 3;
  }
  EnterpriseUpgrade::UpgradeToolParams params;
  bool interrupt = false;
  for (int i = 1; i < argc; ++i) {
    const char* value = nullptr;
    if (StartsWith(argv[i], "--tool-path=", &value)) {
      const Common::UString path = ToUtf16(value);
      StoreToolValue(&path);
    } else if (std::strcmp(argv[i], "--tool-number") == 0) {
      StoreToolValue(nullptr);
    } else if (std::strcmp(argv[i], "--interrupt") == 0) {
      interrupt = true;
    } else if (StartsWith(argv[i], "--workflow=", &value)) {
      params.workflows.push_back(value);
    } else if (StartsWith(argv[i], "--stage=", &value)) {
      params.stage = value;
    } else if (StartsWith(argv[i], "--gate=", &value)) {
      params.loggingGate = std::strtoull(value, nullptr, 10);
    } else if (StartsWith(argv[i], "--previous=", &value)) {
      params.previousProductVersion = value;
    } else {
      return 2;
    }
  }
  auto receiver = std::make_shared<Receiver>();
  std::shared_ptr<EnterpriseUpgrade::UprageToolControl> control;
  try {
    control = EnterpriseUpgrade::CreateUpgradeToolControl(params, receiver);
  } catch (const Common::Error& error) {
    PrintChain("thrown", error);
    return 0;
  }
  if (interrupt) {
    std::unique_lock<std::mutex> lock(receiver->mutex);
    receiver->changed.wait(lock, [&] { return receiver->scheduled; });
    lock.unlock();
    control->Interrupt();
  }
  const Common::Error result = control->Wait();
  for (const std::string& call : receiver->calls) std::printf("%s\n", call.c_str());
  PrintChain("result", result);
  return 0;
}

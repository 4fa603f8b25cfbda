/*
 * Runs the upgrade tool as a child process and condenses the run into one error. StartUpgradeTool
 * creates the control object and starts the child with it: standard output flows through a
 * JsonStream into the IpcBridge, which calls the receiver and reports completion back to the
 * control, while standard error gathers in a memory file. Start has to come before Wait. Wait
 * reads the shared result only after the child's readers have been joined, so a completion report
 * still in the pipe is not missed.
 */
#include "enterprise/tools/upgrade/client/source/api.h"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "core/common/resource/message_table.h"
#include "core/common/resource/xml_resource.h"
#include "core/common/text_conversion.h"
#include "core/file/memfile.h"
#include "core/include/common/registry/registry_access.h"
#include "enterprise/common/child_process/child_process.h"
#include "enterprise/common/file_utils/os_path.h"
#include "enterprise/tools/upgrade/client/source/api_internal.h"
#include "enterprise/tools/upgrade/client/source/json_stream.h"
#include "enterprise/tools/upgrade/client/source/process_result_error.h"
#include "enterprise/tools/upgrade/client/source/upgrade_errors.h"

namespace EnterpriseUpgrade {
namespace {

const char kFile[] = "enterprise/tools/upgrade/client/source/api";

Common::UString Utf16(const std::string& text) {
  Common::UString out;
  Utf8ToUtf16(out, text.data(), text.size());
  return out;
}

// The tool's standard error for the result: CR and LF at its end go unless
// that is all it holds; "<none>" when it is empty.
Common::UString StandardErrorText(Common::MemoryFile& file) {
  const std::uint64_t size = file.Size();
  const void* data = file.GetData();
  if (size == 0 || data == nullptr) return Common::UString(GetMessageText(MSG_UPGRADE_STDERR_NONE));
  // Copied by size, as the file's data is not taken to end in a NUL. "failed\r\n" has its last
  // other character at index 5, so the text is cut to "failed".
  std::string text(static_cast<const char*>(data), static_cast<std::size_t>(size));
  const std::size_t last = text.find_last_not_of("\r\n");
  if (last != std::string::npos) text.erase(last + 1);
  return Utf16(text);
}

// Serves two sides: the caller holds it as the tool's control, and the bridge reports completion
// to it as its trap. The stream points to m_bridge and the bridge points to this object, both
// without owning, so the object must stay alive while output is being read. Members are destroyed
// in reverse order, so m_process is let go before the stream and the bridge.
class UprageControlImpl : public UprageToolControl, public IpcCompletionTrap {
 public:
  // The result begins as an unknown status and stays so until a completion message or SetError
  // replaces it. A tool that exits with 0 but never reports is therefore not taken for a success.
  explicit UprageControlImpl(std::shared_ptr<IpcControl> receiver)
      : m_result(ERROR_UNKNOWN_STATUS, GetMessageText(MSG_UPGRADE_UNKNOWN_STATUS),
                 Common::MakeErrorLocation(kFile, "UprageControlImpl", __LINE__)),
        m_bridge(std::move(receiver), this),
        m_output(std::make_shared<JsonStream>(&m_bridge)),
        m_errorOutput(CreateMemoryFile()) {}

  void Start(const std::vector<Common::UString>& arguments) {
    ChildProcess::LaunchParameters launch;
    launch.Arguments = arguments;
    launch.StdInput.Mode = ChildProcess::RedirectNull;
    launch.StdOutput.Mode = ChildProcess::RedirectPipe;
    launch.StdOutput.Sink = m_output;
    launch.StdError.Mode = ChildProcess::RedirectPipe;
    launch.StdError.Sink = m_errorOutput;
    std::shared_ptr<ChildProcess::Control> process = ChildProcess::Run(launch);
    // Only the publishing of the process is locked, not its launch. An Interrupt that comes
    // earlier finds m_running false and does nothing.
    const std::lock_guard<std::mutex> lock(m_signalLock);
    m_process = std::move(process);
    m_pid = m_process->GetPid();
    // A PID of 0 or below must never reach kill, where it would address a process group or every
    // process the caller may signal.
    m_running = m_pid > 0;
  }

  Common::Error Wait() override {
    // Later calls get the stored result; a second pass would add the exit details to the chain
    // again.
    if (m_waited) return m_result;
    m_waited = true;
    // Wait for the end without reaping: while the zombie holds its PID no
    // other process can get it, so Interrupt may still signal that PID until
    // the flag is cleared, and never after.
    bool running = false;
    {
      // The lock is held just for the copy. Keeping it across waitid would block Interrupt until
      // the tool had ended.
      const std::lock_guard<std::mutex> lock(m_signalLock);
      running = m_running;
    }
    if (running) {
      siginfo_t info{};
      // Only a wait cut short by a signal is repeated; any other failure ends the loop and leaves
      // the rest to the process's own Wait.
      while (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
    }
    {
      const std::lock_guard<std::mutex> lock(m_signalLock);
      m_running = false;
    }
    // Joins the readers, which end with the tool (a process it left behind
    // holding its outputs is not waited for), and reaps it: every message it
    // wrote has been handled.
    const int exitCode = m_process ? m_process->Wait() : -1;
    // Success needs both an exit code of 0 and a result without an error code. Without a process
    // the exit code is -1, which never passes.
    if (exitCode == 0 && m_result.GetCode() == 0) return m_result;
    const Common::Error details = MakeProcessResultError(exitCode, StandardErrorText(*m_errorOutput),
                                                         Common::MakeErrorLocation(kFile, "ProcessResult", __LINE__));
    // A failure already held stays outermost and gets the exit details as its deepest reason. If
    // the tool reported success but exited with 3, the details alone become the result.
    m_result = m_result.GetCode() != 0 ? AppendInnermostReason(m_result, details) : details;
    return m_result;
  }

  void Interrupt() override {
    const std::lock_guard<std::mutex> lock(m_signalLock);
    if (m_running) kill(m_pid, SIGTERM);
  }

  // Both setters overwrite the same m_result, so the later call wins; neither merges with what was
  // there.
  void SetError(const Common::Error& error) override { m_result = error; }
  void SetCompletion(const Common::Error& error) override { m_result = error; }

 private:
  Common::Error m_result;
  IpcBridge m_bridge;
  std::shared_ptr<JsonStream> m_output;
  std::shared_ptr<Common::MemoryFile> m_errorOutput;
  std::shared_ptr<ChildProcess::Control> m_process;
  // Guards the PID against its reuse: Interrupt signals only while set.
  std::mutex m_signalLock;
  pid_t m_pid = -1;
  bool m_running = false;
  bool m_waited = false;
};

}  // namespace

Common::UString GetUpgradeToolFullPath() {
  try {
    const Common::UString key = GetStringResource("upgrade_root_regkey");
    const Common::UString value = GetStringResource("upgrade_executable_regvalue");
    Common::UString path;
    Common::Error error;
    Common::RegistryReadValue(error, HKEY_LOCAL_MACHINE, key.c_str(), value.c_str(), path);
    // The registry read reports through its argument. Throwing the error sends it to the same
    // handler as errors thrown by the other steps.
    if (!error.IsEmpty()) throw error;
    return FileUtils::StatFile(path).fullPath;
  } catch (const Common::Error& caught) {
    Common::Error error(ERROR_LOCATION_UNRESOLVED, GetMessageText(MSG_UPGRADE_LOCATION_UNRESOLVED),
                        Common::MakeErrorLocation(kFile, "GetUpgradeToolFullPath", __LINE__));
    // The cause goes beneath the general location error, so callers can test for one code and
    // still log the detail.
    error.AddReason(caught);
    throw error;
  }
}

// Each option is one element of its own, so a value with spaces needs no quoting. Workflows "a"
// and "b", no stage and gate 5 give the path, "--workflow=a", "--workflow=b" and
// "--logging-gate=5".
std::vector<Common::UString> BuildUpgradeToolArguments(const Common::UString& path, const UpgradeToolParams& params) {
  std::vector<Common::UString> arguments{path};
  for (const std::string& workflow : params.workflows) arguments.push_back(Utf16("--workflow=" + workflow));
  if (!params.stage.empty()) arguments.push_back(Utf16("--stage=" + params.stage));
  // 0 stands for "not set" and cannot be passed on as a value.
  if (params.loggingGate != 0) {
    char gate[24];
    std::snprintf(gate, sizeof gate, "%" PRIu64, params.loggingGate);
    arguments.push_back(Utf16(std::string("--logging-gate=") + gate));
  }
  if (!params.previousProductVersion.empty())
    arguments.push_back(Utf16("--previous-version=" + params.previousProductVersion));
  return arguments;
}

std::shared_ptr<UprageToolControl> StartUpgradeTool(const Common::UString& path, const UpgradeToolParams& params,
                                                    std::shared_ptr<IpcControl> receiver) {
  auto control = std::make_shared<UprageControlImpl>(std::move(receiver));
  // If the launch throws, the control goes with the exception and the caller gets no half-started
  // object.
  control->Start(BuildUpgradeToolArguments(path, params));
  return control;
}

std::shared_ptr<UprageToolControl> CreateUpgradeToolControl(const UpgradeToolParams& params,
                                                            std::shared_ptr<IpcControl> receiver) {
  // The path is resolved before anything is started, so a failed lookup leaves no process behind.
  return StartUpgradeTool(GetUpgradeToolFullPath(), params, std::move(receiver));
}

}  // namespace EnterpriseUpgrade

/*
 * Stops and starts system services through shell commands and records how the starts ended.
 * Stopping and starting both look for an executable init script first and fall back to a readable
 * systemd unit, so a service that has both is driven by its script. A start is judged by a later
 * status command, not by the start command's own result. The start sequence passes each verdict to
 * the install status and, after the agent, may set two flags that nothing here clears.
 */
#include "products/pondrel/install/msi/linux_install/services.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "core/common/number_text.h"
#include "core/common/resource/message_table.h"
#include "core/file/unix/native_name.h"
#include "products/pondrel/install/msi/linux_install/distribution.h"
#include "products/pondrel/install/msi/linux_install/dornick.h"
#include "products/pondrel/install/msi/linux_install/final_report.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/install_status.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/services_test_seam.h"
#include "products/pondrel/install/msi/linux_install/system_probes.h"

bool FirewallDetected = false;
bool R1SoftAgentDetected = false;

namespace {

// A service needs a moment after its start before its status means anything.
constexpr unsigned kStatusDelaySeconds = 2;

ServiceWait waitOverride = nullptr;

void Wait(unsigned seconds) {
  if (waitOverride != nullptr) {
    waitOverride(seconds);
    return;
  }
  timespec left{static_cast<time_t>(seconds), 0};
  // nanosleep writes the unslept time back into its argument, so a signal after 0.5 of 2 seconds
  // resumes with 1.5; an error other than EINTR ends the wait.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::string InitScript(const char* name) { return std::string("/etc/init.d/") + name; }
std::string Unit(const char* name) { return std::string("/etc/systemd/system/") + name + ".service"; }

void LogStartFailure(const char* name) {
  const Common::UString text = FormatWith1Arg(GetMessageText(MSG_SVC_START_FAILED), name);
  LogError("%s", ConvertToNative(text.c_str()).c_str());
}

}  // namespace

// Hands back the previous function so that a caller can restore it; passing null returns to real
// sleeping.
ServiceWait SetServiceWait(ServiceWait wait) {
  ServiceWait previous = waitOverride;
  waitOverride = wait;
  return previous;
}

void StopService(const char* name) {
  const std::string script = InitScript(name);
  if (access(script.c_str(), X_OK) == 0) {
    // Keeps the distributions' init-script helpers from handing the script
    // to systemctl, for this and every later script.
    setenv("SYSTEMCTL_SKIP_REDIRECT", "1", 1);
    RunShellCommand((script + " stop > /dev/null 2>&1").c_str());
  } else if (access(Unit(name).c_str(), R_OK) == 0) {
    RunShellCommand((std::string("systemctl stop ") + name + ".service > /dev/null 2>&1").c_str());
  }
}

bool StartService(const char* name) {
  if (TheInstallerOptions.skip_svc_start != 0) return true;
  const std::string script = InitScript(name);
  // Only the status command's wait status lands here. An exit code of 3 arrives as 0x0300,
  // WEXITSTATUS gives 3, and the start counts as failed.
  int status;
  if (access(script.c_str(), X_OK) == 0) {
    RunShellCommand((script + " start > /dev/null 2>&1").c_str());
    Wait(kStatusDelaySeconds);
    status = RunShellCommand((script + " status > /dev/null 2>&1").c_str());
  } else if (access(Unit(name).c_str(), R_OK) == 0) {
    const std::string unit = std::string(name) + ".service > /dev/null 2>&1";
    RunShellCommand(("systemctl start " + unit).c_str());
    Wait(kStatusDelaySeconds);
    status = RunShellCommand(("systemctl status " + unit).c_str());
  } else {
    // With neither script nor unit there is nothing to start, and the caller records the same
    // outcome as for a running service.
    return true;
  }
  // A shell that could not run tells nothing good about the service either.
  if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  LogStartFailure(name);
  return false;
}

void StartAgentServices() {
  // With the flag set, this status bit is left as it was.
  if (!HasDistributionFlag(LV_NO_OSTREL)) RecordOutcome(kStatusOstrelService, StartService(kServiceOstrel));
  RecordOutcome(kStatusZqsService, StartService(kServiceZqs));
  RecordOutcome(kStatusUlkService, StartService(kServiceUlk));
  RecordOutcome(kStatusSchedulerService, StartService(kServiceSchedule));
  const bool agentStarted = StartService(kServiceAgent);
  RecordOutcome(kStatusAgentService, agentStarted);
  if (agentStarted) {
    if (HasIpTables(0) || HasIpTables(1)) FirewallDetected = true;
    if (access(kR1SoftAgentConfig, R_OK) == 0) {
      LogInfo("R1Soft agent detected.");
      R1SoftAgentDetected = true;
    }
  }
  // Runs whatever became of the agent: no failed start above ends the sequence.
  RecordOutcome(kStatusStorageNodeService, StartService(kServiceStorageServer));
}

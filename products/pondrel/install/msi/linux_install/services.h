#pragma once
// The agent's system services: stopping and starting one service through
// its System V init script (preferred) or its systemd unit, and the start
// sequence of the install flow with its bits of InstallStatus.

// The agent's services ("ostrel" is the agent core).
inline constexpr const char kServiceAgent[] = "zorvani_agent";
inline constexpr const char kServiceZqs[] = "zorvani_zqs";
inline constexpr const char kServiceUlk[] = "zorvani_ulk";
inline constexpr const char kServiceSchedule[] = "zorvani_schedule";
inline constexpr const char kServiceStorageServer[] = "zorvani_storageserver";
inline constexpr const char kServiceOstrel[] = "ostrel";
inline constexpr const char kServiceWebService[] = "zorvani_web_service";
inline constexpr const char kServiceYrt[] = "zorvani_yrt";
inline constexpr const char kServiceZmqgw[] = "zorvani_zmqgw";
inline constexpr const char kServiceMonitoring[] = "zorvani_monitoring_service";
inline constexpr const char kServiceTrosk[] = "zorvani_trosk";

// Where another vendor's backup agent keeps its configuration.
inline constexpr const char kR1SoftAgentConfig[] = "/usr/sbin/r1soft/conf/agent_config";

// Set by the start sequence once the agent service runs; read by the final
// report. Both start false.
extern bool FirewallDetected;
extern bool R1SoftAgentDetected;

// Stops the service when it is installed; the result is only logged. The
// first stop through an init script sets SYSTEMCTL_SKIP_REDIRECT=1 for the
// rest of the process.
void StopService(const char* name);

// Starts the service and asks its status 2 seconds later. True when it runs,
// when it is not installed, or with the skip-svc-start option; false (and
// "- failed to start service '<name>'." logged) when the status command
// fails.
bool StartService(const char* name);

// Starts "ostrel" (unless the distribution has LV_NO_OSTREL), "zorvani_zqs",
// "zorvani_ulk", "zorvani_schedule", "zorvani_agent" and
// "zorvani_storageserver", each setting its InstallStatus bit when it
// started and clearing it when not; after the agent, the firewall and
// R1Soft flags.
void StartAgentServices();

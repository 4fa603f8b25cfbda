#pragma once
// Kernels and set-ups with known problems. Before installing, the findings
// are shown as one warning; the run goes on whatever they say.
#include <optional>
#include <string>

// Each check returns its finding, or nothing. `release` is uname's.
std::optional<std::string> CheckKernel2632Range(const std::string& release);
std::optional<std::string> CheckKernel2618Upto178(const std::string& release);
std::optional<std::string> CheckKernel2618Range(const std::string& release);
std::optional<std::string> CheckKernel3100514(const std::string& release);
std::optional<std::string> CheckEfiKernel3100862(const std::string& release);
std::optional<std::string> CheckUekKernel3813(const std::string& release);
// Device nodes of /dev that are missing or differ from /proc/partitions.
std::optional<std::string> CheckDeviceNodes();
std::optional<std::string> CheckNlsUtf8Module(const std::string& release);

// Every finding in check order, each as "* " + text + "\n"; empty when
// nothing fires or the release cannot be read.
std::string BuildKnownIssuesReport();

// Shows the report as a warning (a dialog, or printed when unattended) and
// logs it; nothing when it is empty.
void ShowKnownIssues();

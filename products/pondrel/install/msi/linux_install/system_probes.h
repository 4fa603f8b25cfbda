#pragma once
// Small operations that several flows share: shell commands with their log
// line, the packet-filter and protected-partition probes, the proxy settings
// from the options, the settings library's start and two text operations.
#include <memory>
#include <string>

struct HttpProxySettings;

// system(command), logged as "Launched '%s', exit status %d"; returns the
// raw wait status (exit code 1 gives 256).
int RunShellCommand(const char* command);

// Whether the kernel lists a packet-filter table: family 0 IPv4, 1 IPv6.
bool HasIpTables(int family);
// True when the file's first line can be read and holds more than its line feed.
bool FirstLineIsNotEmpty(const char* path);

// Where the agent's command-line tool lives; only its presence and its
// "--list" output are used.
inline constexpr const char kOmbrastCmdPath[] = "/usr/sbin/ombrastcmd";
// The tool exists and is executable, and ListsProtectedBackupPartition.
bool HasProtectedBackupPartition();
// A line of "ombrastcmd --list" names the protected backup partition.
bool ListsProtectedBackupPartition();

// The proxy given by the http-proxy- options, or null without a host.
std::unique_ptr<HttpProxySettings> MakeHttpProxySettingsFromOptions();

// Starts the settings library; its error is thrown as a Common::Error.
void InitializeSettings();
// Shuts it down again (what the program's settings guard calls).
void UninitializeSettings();

// "{0}" and "{1}" of the pattern replaced by the texts (null counts as empty).
std::string FormatWithTwoArgs(const std::string& pattern, const char* first, const char* second);

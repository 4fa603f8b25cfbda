#pragma once
// Small Linux services: descriptor closing under the close policy, the user
// account cache, the executable search and file-system type names.
#include <cstdint>
#include <cstdio>
#include <string>

// close(2)/fclose(3) through the C library's own functions. Closing a
// descriptor that is not open (EBADF) is reported under ZORVANI_SAFE_CLOSE:
// unset or "abort": abort; "break": debug trap; anything else: ignored.
// Other failures are returned to the caller.
int SafeClose(int fd);
int SafeFclose(std::FILE* stream);
// Resolves the C library's close and fclose now (before a fork).
void EnsureCloseResolved();
// Around a child's loop that closes every descriptor: no EBADF reports.
void BeginCloseAllDescriptors();
void EndCloseAllDescriptors();

struct UserAccountInfo {
  std::uint32_t uid = 0xFFFFFFFFu;
  std::uint32_t gid = 0xFFFFFFFFu;
  std::string name;
  std::string gecos;
  std::string home;
  std::string shell;
};

// The account of `uid`, cached for 20 seconds (`refresh` looks it up anew).
// True when an account was found.
bool GetUserInfo(std::uint32_t uid, UserAccountInfo& out, bool refresh);

// True for a regular file that this process may execute.
bool IsExecutableFile(const std::string& path);

// Full path of the executable program `name`, searched in /sbin/, /usr/sbin/,
// /usr/local/sbin/, /bin/, /usr/bin/, /usr/local/bin/, /lib/udev/ and then
// the absolute directories of PATH; "" when none holds one. Results are
// cached until the program found is no longer executable.
std::string FindExecutable(const std::string& name);

// Name of a statfs f_type, "" when unknown.
const char* FileSystemName(long magic);

// Starts the command with its standard output on a pipe and returns a stream
// that reads it ("r" whatever `mode` says), or null. Loader variables are
// always removed. Close it with PClose.
FILE* POpen(const std::string& command, const char* mode, const char* const* environment);

// Closes a stream from POpen and returns the child's result; -1 (and the
// stream left open) for a stream that POpen did not make. The stream is
// closed before the wait, so a child still writing ends (SIGPIPE: -1)
// instead of blocking the caller: read its output first (ReadPOpenOutput,
// core/linex/child_output.h) to get its code.
int PClose(FILE* stream);

// The child of a stream made by POpen and not yet closed; -1 for any other.
int POpenChild(FILE* stream);

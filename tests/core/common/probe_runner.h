/*
 * Runs a program to its end as a child process and captures both of its output streams through
 * pipes. RunProbe spawns the child, reads standard output and then standard error to end of file,
 * and then reaps it. The raw wait status lands in ProbeResult, whose two predicates decode it, so
 * callers compare plain exit codes and signal numbers.
 */
#pragma once
// Starts the probe program with a chosen environment and collects what it
// wrote and how it ended.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

struct ProbeResult {
  int status = 0;
  std::string out;
  std::string err;
  bool Exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
  bool Signalled(int sig) const { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }
};

inline std::string ReadAll(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
  return s;
}

// env: NAME=value entries added to the caller's environment, from which
// every ZORVANI_ variable is removed first.
inline ProbeResult RunProbe(const std::string& path, const std::vector<std::string>& args,
                            const std::vector<std::string>& env, const std::string& cwd = "",
                            const std::string& argv0 = "") {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "ZORVANI_", 8) != 0) envs.push_back(*e);
  }
  for (const auto& e : env) envs.push_back(e);
  std::vector<char*> envp;
  // The vector holds pointers into the strings, so envs must be complete by now: a later push_back
  // could move the strings and leave the pointers dangling.
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvs = {argv0.empty() ? path : argv0};
  for (const auto& a : args) argvs.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argvs) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  ProbeResult r;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up its write ends before it reads. While a copy stayed open here, read would
  // not report end of file and ReadAll would block.
  close(out[1]);
  close(err[1]);
  if (rc == 0) {
    // The probe writes little; read one stream after the other.
    r.out = ReadAll(out[0]);
    r.err = ReadAll(err[0]);
    waitpid(pid, &r.status, 0);
  } else {
    // With glibc's macros -1 is neither a normal exit nor a signal, so Exited and Signalled both
    // say no for a program that did not start.
    r.status = -1;
  }
  close(out[0]);
  close(err[0]);
  return r;
}

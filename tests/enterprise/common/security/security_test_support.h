#pragma once
// Helpers of the security tests: UTF-16 literals, whole files, and checks
// that run in a forked child so that the core's process-wide state starts
// fresh for each.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "core/common/error.h"
#include "core/common/ustring.h"
#include "enterprise/common/file_utils/sized_buffer.h"

inline Common::UString U(const std::string& text) { return Common::UString(text.begin(), text.end()); }

inline std::string Narrow(const Common::UString& text) {
  std::string out;
  for (unsigned short unit : text) out += unit < 0x80 ? static_cast<char>(unit) : '?';
  return out;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline Core::SizedBuffer Buffer(const std::string& bytes) {
  return Core::SizedBuffer::Copy(bytes.data(), bytes.size());
}

inline std::string Bytes(const Core::SizedBuffer& buffer) {
  return buffer.size ? std::string(reinterpret_cast<const char*>(buffer.data.get()), buffer.size) : std::string();
}

inline std::string ErrorCodeText(const Common::Error& error) {
  char text[16];
  snprintf(text, sizeof text, "0x%X", error.GetCode());
  return text;
}

// A forked child running a check, and the pipe its verdict comes back on.
struct Child {
  pid_t pid = -1;
  int verdict = -1;
};

// Forks a child that runs `check`; it writes an empty text when all held,
// else what went wrong.
inline Child StartChild(const std::function<std::string()>& check) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    std::string result;
    try {
      result = check();
    } catch (const Common::Error& error) {
      result = "unexpected error " + ErrorCodeText(error);
    } catch (...) {
      result = "unexpected exception";
    }
    const ssize_t written = write(pipeFds[1], result.data(), result.size());
    (void)written;
    _exit(result.empty() ? 0 : 1);
  }
  close(pipeFds[1]);
  return {pid, pipeFds[0]};
}

// Waits for a child of StartChild and returns its verdict.
inline std::string Collect(const Child& child) {
  if (child.pid < 0) return "pipe or fork failed";
  std::string message;
  char chunk[512];
  ssize_t n;
  while ((n = read(child.verdict, chunk, sizeof chunk)) > 0) message.append(chunk, static_cast<std::size_t>(n));
  close(child.verdict);
  int status = 0;
  waitpid(child.pid, &status, 0);
  if (!WIFEXITED(status)) return "child ended by signal " + std::to_string(WTERMSIG(status)) + " " + message;
  if (WEXITSTATUS(status) != 0 && message.empty()) return "child failed";
  return message;
}

// Runs `check` in a forked child and returns its verdict.
inline std::string InChild(const std::function<std::string()>& check) { return Collect(StartChild(check)); }

// Collects mismatches inside a child check.
struct Checks {
  std::string failures;
  void Expect(bool condition, const std::string& what) {
    if (!condition) failures += what + "\n";
  }
  template <class A, class B>
  void Equal(const A& actual, const B& expected, const std::string& what) {
    if (!(actual == expected)) {
      std::ostringstream text;
      text << what << ": got " << actual << ", want " << expected;
      failures += text.str() + "\n";
    }
  }
};

#pragma once
// Reading what a child writes to its pipes without outliving the child. A
// pipe reaches end of file only when every process holding its write end has
// closed it, and a daemon started by the child (a package script's
// "sleep 600 &") may hold it for ever. So reading stops once the child has
// exited and its pipes have then stayed quiet for a short grace: whatever
// the child wrote before it exited is already in the pipe and is read
// whole. The child is never reaped here; its exit status stays for the
// caller's wait (WaitProcess, PClose, waitpid).
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class ChildOutputReader {
 public:
  using Sink = std::function<void(std::size_t pipe, std::string_view data)>;

  // Reads the installer's read ends `fds` (not closed here) of child `pid`;
  // with pid -1 (no child known) every pipe is read to its end of file.
  ChildOutputReader(int pid, std::vector<int> fds);

  // Waits at most `waitMilliseconds` for output and hands each piece read to
  // `sink` with the index of its pipe in `fds`. False once reading is over:
  // every pipe at end of file, or the child gone and its pipes quiet.
  bool Read(int waitMilliseconds, const Sink& sink);

  // True once the child has exited (it may still be a zombie).
  bool ChildExited();

 private:
  using Clock = std::chrono::steady_clock;

  // Some pipe still holds what the child wrote before it exited.
  bool Owed() const;

  int m_pid;
  std::vector<int> m_fds;           // -1 once at end of file
  std::vector<std::size_t> m_owed;  // bytes each pipe held at the child's exit, not yet read
  bool m_exited = false;
  Clock::time_point m_exitSeen;
  Clock::time_point m_lastData;
};

// Reads the child's pipe `fd` until the reading is over (as above) and
// hands every piece to `sink`.
void ReadChildOutput(int pid, int fd, const std::function<void(std::string_view)>& sink);

// The same, collected into a text.
std::string ReadChildOutput(int pid, int fd);

// The same for a stream made by POpen (its child is known); a stream of any
// other kind is read to its end. Use the stream for nothing else before.
std::string ReadPOpenOutput(std::FILE* stream);
void ReadPOpenOutput(std::FILE* stream, const std::function<void(std::string_view)>& sink);

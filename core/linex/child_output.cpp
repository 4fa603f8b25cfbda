#include "core/linex/child_output.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/linex/linux_misc.h"

namespace {

// How often a running child is looked at while its pipes are quiet.
constexpr std::chrono::milliseconds kExitCheck{50};
// Quiet pipes for this long after the child's exit end the reading.
constexpr std::chrono::milliseconds kGrace{150};
// Whatever keeps writing after the child's exit (what it left behind) is read
// for this long at most.
constexpr std::chrono::milliseconds kDrainLimit{2000};

int Milliseconds(std::chrono::steady_clock::duration duration) {
  const auto count = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  return static_cast<int>(std::clamp<long long>(count, 0, 1000000));
}

}  // namespace

ChildOutputReader::ChildOutputReader(int pid, std::vector<int> fds)
    : m_pid(pid), m_fds(std::move(fds)), m_owed(m_fds.size(), 0) {}

bool ChildOutputReader::Owed() const {
  for (std::size_t i = 0; i < m_fds.size(); ++i)
    if (m_fds[i] >= 0 && m_owed[i] > 0) return true;
  return false;
}

bool ChildOutputReader::ChildExited() {
  if (m_exited || m_pid <= 0) return m_exited;
  siginfo_t info{};
  int rc;
  while ((rc = waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 && errno == EINTR) {
  }
  // ECHILD: someone has reaped it already.
  if ((rc == 0 && info.si_pid != 0) || (rc < 0 && errno == ECHILD)) {
    m_exited = true;
    m_exitSeen = m_lastData = Clock::now();
    // What the child wrote is in its pipes now: that much is read whatever
    // the time it takes (a slow sink, a pipe larger than one read).
    for (std::size_t i = 0; i < m_fds.size(); ++i) {
      int pending = 0;
      if (m_fds[i] >= 0 && ioctl(m_fds[i], FIONREAD, &pending) == 0 && pending > 0)
        m_owed[i] = static_cast<std::size_t>(pending);
    }
  }
  return m_exited;
}

bool ChildOutputReader::Read(int waitMilliseconds, const Sink& sink) {
  std::vector<pollfd> polled;
  std::vector<std::size_t> index;
  for (std::size_t i = 0; i < m_fds.size(); ++i) {
    if (m_fds[i] < 0) continue;
    polled.push_back(pollfd{m_fds[i], POLLIN, 0});
    index.push_back(i);
  }
  if (polled.empty()) return false;

  int wait = std::max(waitMilliseconds, 0);
  if (ChildExited()) {
    if (!Owed()) {
      const Clock::time_point now = Clock::now();
      if (now - m_lastData >= kGrace || now - m_exitSeen >= kDrainLimit) return false;
      wait = std::min(wait, Milliseconds(kGrace - (now - m_lastData)));
    }
  } else if (m_pid > 0) {
    wait = std::min(wait, Milliseconds(kExitCheck));
  }

  const int ready = poll(polled.data(), polled.size(), wait);
  if (ready <= 0) return true;  // nothing yet, or a signal: the caller asks again
  char block[65536];
  for (std::size_t k = 0; k < polled.size(); ++k) {
    if (polled[k].revents == 0) continue;
    const ssize_t got = read(polled[k].fd, block, sizeof block);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      m_fds[index[k]] = -1;
      continue;
    }
    std::size_t& owed = m_owed[index[k]];
    owed -= std::min(owed, static_cast<std::size_t>(got));
    sink(index[k], std::string_view(block, static_cast<std::size_t>(got)));
    // Quiet is counted from here: the sink's own time is no silence.
    if (m_exited) m_lastData = Clock::now();
  }
  return true;
}

void ReadChildOutput(int pid, int fd, const std::function<void(std::string_view)>& sink) {
  ChildOutputReader reader(pid, {fd});
  const ChildOutputReader::Sink each = [&sink](std::size_t, std::string_view data) { sink(data); };
  while (reader.Read(1000, each)) {
  }
}

std::string ReadChildOutput(int pid, int fd) {
  std::string output;
  ReadChildOutput(pid, fd, [&output](std::string_view data) { output.append(data); });
  return output;
}

void ReadPOpenOutput(std::FILE* stream, const std::function<void(std::string_view)>& sink) {
  const int fd = fileno(stream);
  if (fd >= 0) {
    ReadChildOutput(POpenChild(stream), fd, sink);
    return;
  }
  // A stream over memory has no descriptor to poll and no child.
  char block[4096];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, stream)) > 0) sink(std::string_view(block, got));
}

std::string ReadPOpenOutput(std::FILE* stream) {
  std::string output;
  ReadPOpenOutput(stream, [&output](std::string_view data) { output.append(data); });
  return output;
}

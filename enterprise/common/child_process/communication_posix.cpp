/*
 * Moves bytes through the pipes of a child process. SetOutput and SetError store the read ends,
 * Start gives each of them a thread that runs Communicate, and the destructor joins the threads
 * before it frees what they use. The reading side logs its failures, as a thread entry has no
 * caller to tell, while the writing side leaves them pending in the o_file.
 */
#include "enterprise/common/child_process/communication_posix.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "core/common/log_dispatch.h"
#include "core/common/resource/message_table.h"
#include "core/linex/child_output.h"
#include "core/linex/linux_misc.h"
#include "enterprise/common/child_process/child_process.h"

namespace ChildProcess {
namespace {

const char kFile[] = "enterprise/common/child_process/communication_posix";

// The caller passes its own name and line, so the location points at the failing step and not at
// this helper.
Common::Error Aborted(const char* function, std::uint32_t line) {
  return Common::Error(ERROR_COMMUNICATION, GetMessageText(MSG_CHILD_COMMUNICATION_ABORTED),
                       Common::MakeErrorLocation(kFile, function, line));
}

int ReaderThread(void* argument) {
  try {
    Communicate(*static_cast<OutputCommunicationLogic*>(argument));
  } catch (...) {
    // Nothing may leave a thread entry; the stream is closed by its owner.
  }
  return 0;
}

}  // namespace

OutputCommunicationLogic::~OutputCommunicationLogic() {
  if (Fd >= 0) SafeClose(Fd);
}

void Communicate(OutputCommunicationLogic& reader) {
  o_file& sink = *reader.Sink;
  bool failed = false;
  ChildOutputReader pipe(reader.Pid, {reader.Fd});
  // Runs on the reader thread inside pipe.Read. The index is ignored because there is just one
  // descriptor.
  const ChildOutputReader::Sink take = [&](std::size_t, std::string_view data) {
    if (failed) return;  // the rest is read and dropped
    std::uint64_t count = 0;
    sink.Write(data.data(), data.size(), count);
    if (!sink.HoldsFailure()) return;
    Common::Error error = Aborted("Communicate", __LINE__);
    error.AddReason(TakeFileError(sink));
    LogErrorObject(4, error);
    failed = true;
  };
  while (pipe.Read(1000, take)) {
  }
  // After a failed write the sink is not flushed, so one stream logs at most one error.
  if (failed) return;
  sink.Flush();
  if (sink.HoldsFailure()) {
    Common::Error reason = TakeFileError(sink);
    // A sink that does not support flushing is not treated as failed.
    if (reason.GetCode() != FILE_ERROR_NOT_SUPPORTED) {
      Common::Error error = Aborted("Communicate", __LINE__);
      error.AddReason(reason);
      LogErrorObject(4, error);
    }
  }
}

CommunicationLogic::~CommunicationLogic() {
  // Both threads must end before anything is freed: they work through raw pointers to m_output and
  // m_error and read from the descriptors these own.
  if (m_outputThread) m_outputThread->Join();
  if (m_errorThread) m_errorThread->Join();
  m_errorThread.reset();
  m_outputThread.reset();
  m_error.reset();
  m_output.reset();
}

// Has to come before Start; setting a stream again later would destroy the object its running
// thread uses.
void CommunicationLogic::SetOutput(int fd, std::shared_ptr<o_file> sink) {
  m_output = std::make_unique<OutputCommunicationLogic>(fd, std::move(sink));
}

void CommunicationLogic::SetError(int fd, std::shared_ptr<o_file> sink) {
  m_error = std::make_unique<OutputCommunicationLogic>(fd, std::move(sink));
}

bool CommunicationLogic::Start(int pid) {
  // Set before the threads exist, because Communicate reads Pid as soon as it runs.
  if (m_output) m_output->Pid = pid;
  if (m_error) m_error->Pid = pid;
  // A thread that started keeps its handle until it is joined.
  bool started = true;
  if (m_output) {
    m_outputThread = std::make_unique<Common::Thread>(&ReaderThread, m_output.get());
    started = m_outputThread->GetHandle() != pthread_t{};
  }
  if (m_error) {
    // Made even when the output thread failed, so that this stream is still drained; the && below
    // keeps the earlier failure in the result.
    m_errorThread = std::make_unique<Common::Thread>(&ReaderThread, m_error.get());
    started = started && m_errorThread->GetHandle() != pthread_t{};
  }
  return started;
}

InputCommunicationLogic::~InputCommunicationLogic() {
  if (m_fd >= 0) SafeClose(m_fd);
}

// Completes at most one system write, so `written` may be less than `length` and the caller has to
// go on from there. A failure already pending stops the call with `written` at 0.
void InputCommunicationLogic::Write(const void* data, std::uint64_t length, std::uint64_t& written) {
  written = 0;
  if (HoldsFailure()) return;
  // Writing to a pipe without a reader raises SIGPIPE in this thread, and its default action ends
  // the process. While it is blocked, the EPIPE result reports the case instead.
  sigset_t pipeOnly, old;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  if (int rc = pthread_sigmask(SIG_BLOCK, &pipeOnly, &old); rc != 0) {
    Common::Error error = Aborted("Write", __LINE__);
    error.AddPosixError(rc);
    SetPendingError(error);
    return;
  }
  ssize_t n;
  do {
    // EINTR means that no byte was moved yet, so the retry sends nothing twice.
    n = write(m_fd, data, length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    // Saved at once, since the calls below may overwrite errno.
    const int err = errno;
    if (err == EPIPE) {
      SetPendingError(Common::Error(FILE_ERROR_PIPE_CLOSED, GetMessageText(MSG_CHILD_PIPE_CLOSED),
                                    Common::MakeErrorLocation(kFile, "Write", __LINE__)));
      // The write raised SIGPIPE for this thread while it was blocked: take it
      // now, or restoring the mask would deliver it and end the installer.
      if (!sigismember(&old, SIGPIPE)) {
        // Done only when SIGPIPE was not blocked before; for a caller that had it blocked, the
        // signal stays pending.
        sigset_t pending;
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
          // A zero timeout makes this a poll, which returns at once when the signal is already
          // gone.
          const struct timespec noWait = {0, 0};
          while (sigtimedwait(&pipeOnly, nullptr, &noWait) < 0 && errno == EINTR) {
          }
        }
      }
    } else {
      Common::Error error = Aborted("Write", __LINE__);
      error.AddPosixError(err);
      SetPendingError(error);
    }
  } else {
    written = static_cast<std::uint64_t>(n);
  }
  // Restores the caller's whole mask. A failure here is recorded only when none is pending, so the
  // write's own error is kept.
  if (int rc = pthread_sigmask(SIG_SETMASK, &old, nullptr); rc != 0 && !HoldsFailure()) {
    Common::Error error = Aborted("Write", __LINE__);
    error.AddPosixError(rc);
    SetPendingError(error);
  }
}

}  // namespace ChildProcess

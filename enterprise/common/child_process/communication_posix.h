#pragma once
// Moves data between the installer and a child through pipes: one reader
// thread per captured output stream hands the data to the caller's sink as it
// arrives; the writer of the child's standard input is itself an o_file.
#include <memory>

#include "core/common/noncopyable.h"
#include "core/common/thread.h"
#include "core/include/file/file.h"

namespace ChildProcess {

// One output stream of the child: owns the pipe's read end, shares the sink.
class OutputCommunicationLogic : private Common::NonCopyable {
 public:
  OutputCommunicationLogic(int fd, std::shared_ptr<o_file> sink) : Fd(fd), Sink(std::move(sink)) {}
  virtual ~OutputCommunicationLogic();

  int Fd;
  std::shared_ptr<o_file> Sink;
  int Pid = -1;  // the child, left unreaped while the stream is read
};

// The body of a reader thread: copies the stream into the sink until the
// child has exited and what it wrote is read (ChildOutputReader: a process
// it left behind holding the pipe is not waited for). A failing sink is
// reported and the rest of the stream is read and dropped, so the child
// never blocks on a full pipe.
void Communicate(OutputCommunicationLogic& reader);

class CommunicationLogic : private Common::NonCopyable {
 public:
  CommunicationLogic() = default;
  // Joins the threads, then closes the pipes. Call after the child has
  // exited and before it is reaped.
  virtual ~CommunicationLogic();

  void SetOutput(int fd, std::shared_ptr<o_file> sink);
  void SetError(int fd, std::shared_ptr<o_file> sink);
  // A reader thread for each stream set of child `pid`, output first; false
  // when one could not be made (its stream would then never be read).
  bool Start(int pid);

 private:
  std::unique_ptr<OutputCommunicationLogic> m_output;
  std::unique_ptr<OutputCommunicationLogic> m_error;
  std::unique_ptr<Common::Thread> m_outputThread;
  std::unique_ptr<Common::Thread> m_errorThread;
};

// The writer of the child's standard input; closing it gives the child end
// of file. A write into a pipe the child has closed leaves 0x40027 pending.
class InputCommunicationLogic : public o_file {
 public:
  explicit InputCommunicationLogic(int fd) : m_fd(fd) {}
  ~InputCommunicationLogic() override;
  void Write(const void* data, std::uint64_t length, std::uint64_t& written) override;
  using o_file::Write;

 private:
  int m_fd;
};

}  // namespace ChildProcess

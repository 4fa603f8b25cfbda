#pragma once
// The control object of a child started by ChildProcess::Run.
#include <memory>

#include "enterprise/common/child_process/child_process.h"
#include "enterprise/common/child_process/communication_posix.h"

namespace ChildProcess {

class ProcessCreatorPosix : public Control {
 public:
  ProcessCreatorPosix() = default;
  ~ProcessCreatorPosix() override;

  int GetPid() override { return m_pid; }
  int Wait() override;
  void Kill() override;
  std::unique_ptr<o_file> TakeInput() override;

 private:
  friend std::shared_ptr<Control> Run(const LaunchParameters& parameters);

  int m_pid = -1;
  int m_input = -1;  // the installer's end of the input pipe until taken
  std::unique_ptr<CommunicationLogic> m_communication;
};

}  // namespace ChildProcess

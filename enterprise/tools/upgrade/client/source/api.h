#pragma once
// Runs the agent's upgrade tool, whose path the registry keeps: its standard
// output feeds the message stream, its standard error is kept for the
// result, and Wait turns its exit and its completion report into one error.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/noncopyable.h"
#include "core/common/ustring.h"
#include "enterprise/tools/upgrade/client/source/ipc_bridge.h"

namespace EnterpriseUpgrade {

// All texts UTF-8.
struct UpgradeToolParams {
  std::vector<std::string> workflows;
  std::string stage;
  std::uint64_t loggingGate = 0;
  std::string previousProductVersion;
};

class UprageToolControl : private Common::NonCopyable {
 public:
  virtual ~UprageToolControl() = default;
  // Blocks until the tool has ended and every message of it has been
  // dispatched; the run's result (success is the empty error).
  virtual Common::Error Wait() = 0;
  // SIGTERM to the tool while it runs; nothing once it has ended.
  virtual void Interrupt() = 0;
  virtual void SetError(const Common::Error& error) = 0;
};

// The tool's full path; throws 0x28C0006 with the cause as its reason.
Common::UString GetUpgradeToolFullPath();

// Starts the tool; throws 0x28C0006 when it cannot be found and the child
// process layer's error when it cannot be started.
std::shared_ptr<UprageToolControl> CreateUpgradeToolControl(const UpgradeToolParams& params,
                                                            std::shared_ptr<IpcControl> receiver);

}  // namespace EnterpriseUpgrade

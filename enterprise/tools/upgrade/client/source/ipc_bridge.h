#pragma once
// The upgrade tool's messages: one JSON object each, told apart by
// "CtrlType". The bridge decodes an object and calls the matching operation
// of the receiver; a completion report also goes to the run's trap, which
// decides the run's result. Everything runs on the reader thread of the
// tool's standard output, one message at a time.
#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/common/noncopyable.h"
#include "core/common/ustring.h"

namespace EnterpriseUpgrade {

struct ActionInfo {
  std::string action;
  std::string workflow;
};

struct ActionProgress {
  std::uint32_t current = 0;
  std::uint32_t total = 0;
};

// What the installer does with the tool's reports.
class IpcControl : private Common::NonCopyable {
 public:
  virtual ~IpcControl() = default;
  virtual void OnCompletion(const std::uint32_t& status, const Common::Error& error) = 0;
  virtual void OnActionScheduled(const ActionInfo& action) = 0;
  virtual void OnActionSkipped(const ActionInfo& action, const Common::Error& error) = 0;
  virtual void OnActionInInterest(const ActionInfo& action, const Common::UString& details) = 0;
  virtual void OnActionOutOfInterest(const ActionInfo& action, const std::uint32_t& status,
                                     const Common::Error& error) = 0;
  virtual void OnActionProgress(const ActionInfo& action, const ActionProgress& progress) = 0;
  virtual void OnActionMessage(const ActionInfo& action, const Common::UString& details) = 0;
  virtual void OnActionIssue(const ActionInfo& action, const Common::Error& error) = 0;
};

class JsonConsumer : private Common::NonCopyable {
 public:
  virtual ~JsonConsumer() = default;
  virtual void Consume(const Json::Value& message) = 0;
};

// Receives the run's result as the tool reported it.
class IpcCompletionTrap : private Common::NonCopyable {
 public:
  virtual ~IpcCompletionTrap() = default;
  virtual void SetCompletion(const Common::Error& error) = 0;
};

class IpcBridge : public JsonConsumer {
 public:
  // The trap is not owned and must outlive the bridge; it may be null.
  IpcBridge(std::shared_ptr<IpcControl> receiver, IpcCompletionTrap* trap);
  // Dispatches one message; one that its readers refuse is dropped.
  void Consume(const Json::Value& message) override;

 private:
  std::shared_ptr<IpcControl> m_receiver;
  IpcCompletionTrap* m_trap;
};

// The field readers of the message format; each answers whether it read a
// usable value. A member is read only after its type has been checked.
// "CtrlType" 1 to 8, else 0.
std::uint32_t ReadCtrlType(const Json::Value& message);
bool ReadAction(const Json::Value& message, ActionInfo& action);
bool ReadDetails(const Json::Value& message, Common::UString& details);
bool ReadProgress(const Json::Value& message, ActionProgress& progress);
// "CompletionStatus" 0, 1 or 2 (the form of the out-of-interest message).
bool ReadCompletionStatus(const Json::Value& message, std::uint32_t& status);
// Replaces `error` by the chain of a usable "ErrorPayload"; true when the
// error held afterwards is not success.
bool ReadErrorPayload(const Json::Value& message, Common::Error& error);
// The completion message's status and result error; false refuses it.
bool ReadCompletion(const Json::Value& message, std::uint32_t& status, Common::Error& error);

}  // namespace EnterpriseUpgrade

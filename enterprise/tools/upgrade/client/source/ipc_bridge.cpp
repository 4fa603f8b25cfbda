/*
 * Decodes the upgrade tool's JSON messages and forwards them to the receiver. Consume picks the
 * case by control type, lets the readers extract the fields that case needs, and makes at most one
 * receiver call per message. A message whose required fields cannot be read is dropped without a
 * report. The readers write their output only once they have a usable value, so a refused message
 * leaves no half-filled data.
 */
#include "enterprise/tools/upgrade/client/source/ipc_bridge.h"

#include <cstring>
#include <vector>

#include "core/common/base64.h"
#include "core/common/resource/message_table.h"
#include "core/common/text_conversion.h"
#include "enterprise/tools/upgrade/client/source/upgrade_errors.h"

namespace EnterpriseUpgrade {
namespace {

const char kFile[] = "enterprise/tools/upgrade/client/source/ipc_bridge";

// The numbers are the message format itself. ReadCtrlType tests the range from first to last, so
// the values must stay without gaps and a new one has to move its upper bound.
enum CtrlType : std::uint32_t {
  kCompletion = 1,
  kMessage = 2,
  kProgress = 3,
  kIssue = 4,
  kScheduled = 5,
  kSkipped = 6,
  kInInterest = 7,
  kOutOfInterest = 8,
};

// The member, or null when the message is no object or lacks it. jsoncpp's
// own lookup asserts (throws) on other types, so the type is checked first.
const Json::Value* Member(const Json::Value& message, const char* name) {
  if (!message.isObject()) return nullptr;
  return message.find(name, name + std::strlen(name));
}

// Follows jsoncpp's conversion rules: null reads as 0, true as 1 and 2.7 as 2, while -1, texts and
// objects are refused. The check comes first because asUInt throws on a value it cannot convert.
bool ReadUnsigned(const Json::Value& message, const char* name, std::uint32_t& out) {
  const Json::Value* member = Member(message, name);
  if (member == nullptr || !member->isConvertibleTo(Json::uintValue)) return false;
  out = member->asUInt();
  return true;
}

// Numbers and booleans are taken in their text form and null as an empty text; arrays and objects
// are refused.
bool ReadText(const Json::Value& message, const char* name, std::string& out) {
  const Json::Value* member = Member(message, name);
  if (member == nullptr || !member->isConvertibleTo(Json::stringValue)) return false;
  out = member->asString();
  return true;
}

}  // namespace

std::uint32_t ReadCtrlType(const Json::Value& message) {
  std::uint32_t type = 0;
  if (!ReadUnsigned(message, "CtrlType", type)) return 0;
  // 0 doubles as "unknown": a type of 9 becomes 0 and ends in Consume's default case.
  return type >= kCompletion && type <= kOutOfInterest ? type : 0;
}

bool ReadAction(const Json::Value& message, ActionInfo& action) {
  // Filled in a local first, so an action without a workflow does not change the caller's copy.
  ActionInfo read;
  if (!ReadText(message, "Action", read.action) || !ReadText(message, "Workflow", read.workflow)) return false;
  action = std::move(read);
  return true;
}

bool ReadDetails(const Json::Value& message, Common::UString& details) {
  std::string text;
  if (!ReadText(message, "Details", text)) return false;
  Utf8ToUtf16(details, text.data(), text.size());
  return true;
}

bool ReadProgress(const Json::Value& message, ActionProgress& progress) {
  ActionProgress read;
  if (!ReadUnsigned(message, "ProgressCurrent", read.current) || !ReadUnsigned(message, "ProgressTotal", read.total))
    return false;
  progress = read;
  return true;
}

bool ReadCompletionStatus(const Json::Value& message, std::uint32_t& status) {
  std::uint32_t read = 0;
  // Stricter than ReadCompletion, which also takes 3.
  if (!ReadUnsigned(message, "CompletionStatus", read) || read > 2) return false;
  status = read;
  return true;
}

// An absent, empty or undecodable payload leaves the error as it was. Consume passes a fresh one,
// so there true means that the tool sent a real failure.
bool ReadErrorPayload(const Json::Value& message, Common::Error& error) {
  std::string text;
  if (ReadText(message, "ErrorPayload", text) && !text.empty()) {
    // Base64 takes units below 128 only: bytes above stay above and fail.
    const Common::UString units(text.begin(), text.end());
    // Three bytes per full group of four characters, and three more for a partial group: 10
    // characters get 10 / 4 * 3 + 3 = 9 bytes. The extra also keeps the buffer from being empty.
    std::vector<std::uint8_t> blob(units.size() / 4 * 3 + 3);
    const std::uint8_t* end =
        Base64Decode(blob.data(), units.data(), units.data() + units.size(), kBase64DecodeTable, true);
    // Neither a refused text nor one that yields no bytes is handed to the deserializer.
    if (end != nullptr && end != blob.data()) {
      error = Common::DeserializeErrorChain(blob.data(), static_cast<std::uint32_t>(end - blob.data()));
    }
  }
  return error.GetCode() != 0;
}

bool ReadCompletion(const Json::Value& message, std::uint32_t& status, Common::Error& error) {
  std::uint32_t read = 0;
  // A completion message without a readable status counts as success, the same as status 0.
  if (!ReadUnsigned(message, "CompletionStatus", read)) {
    status = 0;
    error = Common::Error();
    return true;
  }
  switch (read) {
    case 0:
      status = 0;
      error = Common::Error();
      return true;
    case 1:
      status = 1;
      error = Common::Error(ERROR_ACTIONS_FAILED, GetMessageText(MSG_UPGRADE_ACTIONS_FAILED),
                            Common::MakeErrorLocation(kFile, "ReadCompletion", __LINE__));
      return true;
    case 2: {
      Common::Error payload;
      // Status 2 promises the tool's own error chain. Without one the message is refused, and the
      // run keeps the result it had.
      if (!ReadErrorPayload(message, payload)) return false;
      status = 2;
      error = payload;
      return true;
    }
    case 3:
      status = 3;
      error = Common::Error(ERROR_INTERRUPTED, GetMessageText(MSG_UPGRADE_INTERRUPTED),
                            Common::MakeErrorLocation(kFile, "ReadCompletion", __LINE__));
      return true;
    // An unlisted status such as 7 is refused and not mapped to a failure.
    default: return false;
  }
}

IpcBridge::IpcBridge(std::shared_ptr<IpcControl> receiver, IpcCompletionTrap* trap)
    : m_receiver(std::move(receiver)), m_trap(trap) {}

void IpcBridge::Consume(const Json::Value& message) {
  // Without a receiver nothing is decoded, and the trap is not called either.
  if (!m_receiver) return;
  ActionInfo action;
  switch (ReadCtrlType(message)) {
    case kCompletion: {
      std::uint32_t status = 0;
      Common::Error error;
      if (!ReadCompletion(message, status, error)) return;
      // The receiver comes before the trap. If it throws, the exception ends in JsonStream and the
      // trap's result stays unchanged.
      m_receiver->OnCompletion(status, error);
      if (m_trap != nullptr) m_trap->SetCompletion(error);
      return;
    }
    case kMessage: {
      Common::UString details;
      if (ReadAction(message, action) && ReadDetails(message, details)) m_receiver->OnActionMessage(action, details);
      return;
    }
    case kProgress: {
      ActionProgress progress;
      if (ReadAction(message, action) && ReadProgress(message, progress))
        m_receiver->OnActionProgress(action, progress);
      return;
    }
    case kIssue: {
      Common::Error error;
      // An issue needs a payload with an actual error; otherwise there is nothing to report.
      if (ReadAction(message, action) && ReadErrorPayload(message, error)) m_receiver->OnActionIssue(action, error);
      return;
    }
    case kScheduled:
      if (ReadAction(message, action)) m_receiver->OnActionScheduled(action);
      return;
    case kSkipped: {
      if (!ReadAction(message, action)) return;
      Common::Error error;
      // The answer is ignored on purpose of the format: a skipped action may come without a
      // reason, and the receiver then gets an empty error.
      ReadErrorPayload(message, error);
      m_receiver->OnActionSkipped(action, error);
      return;
    }
    case kInInterest: {
      Common::UString details;
      if (ReadAction(message, action) && ReadDetails(message, details)) m_receiver->OnActionInInterest(action, details);
      return;
    }
    case kOutOfInterest: {
      std::uint32_t status = 0;
      // Here the status is required, while the error read below it is optional.
      if (!ReadAction(message, action) || !ReadCompletionStatus(message, status)) return;
      Common::Error error;
      ReadErrorPayload(message, error);
      m_receiver->OnActionOutOfInterest(action, status, error);
      return;
    }
    default: return;
  }
}

}  // namespace EnterpriseUpgrade

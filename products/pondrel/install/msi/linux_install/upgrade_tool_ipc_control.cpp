/*
 * Turns the upgrade tool's callbacks into installer log entries and progress-window steps. Each
 * logging callback first writes a fixed line from the message table, then passes its error or free
 * text to one of the two helpers; the action it concerns is not named in the log. Progress alone
 * goes to the window and is not logged. The window pointer is the one piece of state used here.
 */
#include "products/pondrel/install/msi/linux_install/upgrade_tool_ipc_control.h"

#include <algorithm>
#include <string>

#include "core/common/error.h"
#include "core/common/resource/message_table.h"
#include "core/common/text_conversion.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/progress_window.h"

namespace {

void LogFailure(const Common::Error& error) {
  // Code 0 means that the report carries no error, so the caller's fixed line stands alone.
  if (error.GetCode() != 0) LogCommonError(error);
}

// The tool's free text as UTF-8, so that the log stays readable (and valid
// UTF-8) whatever the script; what does not convert is left out.
void LogDetails(const Common::UString& details) {
  std::string text;
  Utf16ToUtf8(text, details.c_str(), details.size());
  // Passed as an argument of "%s", so a percent sign in the tool's text is not read as a format.
  LogInfo("%s", text.c_str());
}

}  // namespace

void UpgradeToolIpcControl::OnCompletion(const std::uint32_t&, const Common::Error& error) {
  LogInfo("%s", GetMessageText(MSG_UPGRADE_LOG_COMPLETION));
  LogFailure(error);
}

void UpgradeToolIpcControl::OnActionScheduled(const EnterpriseUpgrade::ActionInfo&) {
  LogInfo("%s", GetMessageText(MSG_UPGRADE_LOG_SCHEDULED));
}

void UpgradeToolIpcControl::OnActionSkipped(const EnterpriseUpgrade::ActionInfo&, const Common::Error& error) {
  LogNotice("%s", GetMessageText(MSG_UPGRADE_LOG_SKIPPED));
  LogFailure(error);
}

void UpgradeToolIpcControl::OnActionInInterest(const EnterpriseUpgrade::ActionInfo&, const Common::UString& details) {
  LogInfo("%s", GetMessageText(MSG_UPGRADE_LOG_IN_INTEREST));
  LogDetails(details);
}

void UpgradeToolIpcControl::OnActionOutOfInterest(const EnterpriseUpgrade::ActionInfo&, const std::uint32_t&,
                                                  const Common::Error& error) {
  LogInfo("%s", GetMessageText(MSG_UPGRADE_LOG_OUT_OF_INTEREST));
  LogFailure(error);
}

void UpgradeToolIpcControl::OnActionProgress(const EnterpriseUpgrade::ActionInfo&,
                                             const EnterpriseUpgrade::ActionProgress& progress) {
  // A total of 0 gives no percentage and would divide by zero.
  if (m_window == nullptr || progress.total == 0) return;
  // In 64 bits: current × 100 overflows 32 bits from 42,949,673 on.
  const std::uint64_t percent = std::uint64_t{progress.current} * 100 / progress.total;
  // 250 of 200 gives 125, shown as 100; capping before the cast keeps a huge quotient from being
  // cut to a wrong int.
  m_window->SetPercent(static_cast<int>(std::min<std::uint64_t>(percent, 100)));
}

void UpgradeToolIpcControl::OnActionMessage(const EnterpriseUpgrade::ActionInfo&, const Common::UString& details) {
  LogInfo("%s", GetMessageText(MSG_UPGRADE_LOG_MESSAGE));
  LogDetails(details);
}

void UpgradeToolIpcControl::OnActionIssue(const EnterpriseUpgrade::ActionInfo&, const Common::Error& error) {
  LogNotice("%s", GetMessageText(MSG_UPGRADE_LOG_ISSUE));
  LogFailure(error);
}

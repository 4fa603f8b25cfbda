/*
 * Starts the upgrade tool for a single workflow and blocks until it ends. Reports reach the
 * receiver while Wait holds this thread; the tool's error is then logged and also handed back to
 * the caller. The window is created before the receiver and outlives it, as the receiver holds
 * only a plain pointer to it.
 */
#include "products/pondrel/install/msi/linux_install/upgrade_tool_run.h"

#include <memory>

#include "core/common/resource/message_table.h"
#include "enterprise/tools/upgrade/client/source/api.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/progress_window.h"
#include "products/pondrel/install/msi/linux_install/upgrade_tool_ipc_control.h"

Common::Error RunUpgradeTool(const std::string& workflow, const std::string& previousVersion) {
  LogInfo(GetMessageText(MSG_UPGRADE_LOG_EXECUTING), workflow.c_str(), previousVersion.c_str());
  // The window in the text interface, else the title printed once.
  std::unique_ptr<ProgressWindow> window =
      ProgressWindow::Create(ConsoleText(GetMessageText(MSG_UPGRADE_PROGRESS_TITLE), 0),
                             ConsoleText(GetMessageText(MSG_UPGRADE_PROGRESS_TEXT), 0));
  EnterpriseUpgrade::UpgradeToolParams params;
  params.workflows = {workflow};
  params.previousProductVersion = previousVersion;
  auto receiver = std::make_shared<UpgradeToolIpcControl>(window.get());
  Common::Error result;
  {
    // The inner scope lets go of the control before the window is closed below, since reports
    // arrive through the receiver that still points at that window.
    std::shared_ptr<EnterpriseUpgrade::UprageToolControl> control =
        EnterpriseUpgrade::CreateUpgradeToolControl(params, receiver);
    result = control->Wait();
  }
  if (result.IsEmpty()) {
    LogError("%s", GetMessageText(MSG_UPGRADE_LOG_SUCCEEDED));
  } else {
    LogError("%s", GetMessageText(MSG_UPGRADE_LOG_FAILED));
    LogCommonError(result);
  }
  if (window) window->Close();
  return result;
}

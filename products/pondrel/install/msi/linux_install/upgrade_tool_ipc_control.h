#pragma once
// The installer's receiver of the upgrade tool's reports: it writes them to
// the installer log and moves the run's progress window. Its operations run
// on the reader thread of the tool's output while the main thread waits.
#include "enterprise/tools/upgrade/client/source/ipc_bridge.h"

class ProgressWindow;

class UpgradeToolIpcControl : public EnterpriseUpgrade::IpcControl {
 public:
  // The window is not owned and may be null (unattended runs).
  explicit UpgradeToolIpcControl(ProgressWindow* window) : m_window(window) {}

  void OnCompletion(const std::uint32_t& status, const Common::Error& error) override;
  void OnActionScheduled(const EnterpriseUpgrade::ActionInfo& action) override;
  void OnActionSkipped(const EnterpriseUpgrade::ActionInfo& action, const Common::Error& error) override;
  void OnActionInInterest(const EnterpriseUpgrade::ActionInfo& action, const Common::UString& details) override;
  void OnActionOutOfInterest(const EnterpriseUpgrade::ActionInfo& action, const std::uint32_t& status,
                             const Common::Error& error) override;
  void OnActionProgress(const EnterpriseUpgrade::ActionInfo& action,
                        const EnterpriseUpgrade::ActionProgress& progress) override;
  void OnActionMessage(const EnterpriseUpgrade::ActionInfo& action, const Common::UString& details) override;
  void OnActionIssue(const EnterpriseUpgrade::ActionInfo& action, const Common::Error& error) override;

 private:
  ProgressWindow* m_window;
};

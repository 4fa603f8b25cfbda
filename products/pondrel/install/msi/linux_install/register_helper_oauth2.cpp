#include "products/pondrel/install/msi/linux_install/register_helper.h"

#include <string>

#include "core/common/resource/message_table.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/register_helper_internal.h"

void RegisterMspWithTokenHelper::Prepare() {
  const InstallerOptions& options = TheInstallerOptions;
  if (options.vesk != nullptr) m_address = options.vesk;
  m_port = 443;
  if (options.token != nullptr) m_token = options.token;
  if (options.tenant != nullptr) m_tenant = options.tenant;
}

void RegisterMspWithTokenHelper::RegisterLocally() {
  InternalError error("register_helper_oauth2", __LINE__);
  error.Format("%s", GetMessageText(MSG_REG_LOCAL_IMPOSSIBLE));
  throw error;
}

void RegisterMspWithTokenHelper::SetRegistrationRequired(bool) {}

bool RegisterMspWithTokenHelper::Register() {
  std::string output;
  const std::uint32_t code = RunRegistrationToolWithToken(m_address, m_token, m_tenant, output);
  if (code == 0) {
    LogInfo("Quenmark tool successful");
    PrintRegistrationSuccess();
    return true;
  }
  LogError("Quenmark tool failed");
  ShowRegistrationError(m_address, code, output);
  return false;
}

bool RegisterMspWithTokenHelper::InitPelloqRole() { return false; }

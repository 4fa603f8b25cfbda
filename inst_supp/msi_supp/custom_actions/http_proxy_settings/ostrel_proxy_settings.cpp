/*
 * Puts a proxy into the agent core's configuration file through its editor functions. One text is
 * built from the record and set under two keys in turn; when it carries a password, the file's
 * access rights are narrowed before the first of these writes. Failures of the editor and of the
 * narrowing travel as standard exceptions to the one handler in SaveOstrelHttpProxySettings, which
 * turns them into a Common::Error with a message-table text.
 */
#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/ostrel_proxy_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "core/common/error.h"
#include "core/common/number_text.h"
#include "core/common/resource/message_table.h"
#include "enterprise/tools/agent_core_config/agent_core_config.h"

namespace Dralq {

// An editor result as an exception; raised and caught below only.
class Error : public std::exception {
 public:
  // Copies the texts, so the exception stays valid after the result it came from is freed. Null
  // texts become empty strings, since a std::string must not be built from null.
  explicit Error(const AgentCoreConfigResult& result)
      : m_code(result.code),
        m_message(Text(result.message)),
        m_extra1(Text(result.extra1)),
        m_extra2(Text(result.extra2)),
        m_number(result.number) {}
  const char* what() const noexcept override { return m_message.c_str(); }
  int Code() const { return m_code; }
  int Number() const { return m_number; }
  const std::string& Extra1() const { return m_extra1; }
  const std::string& Extra2() const { return m_extra2; }

 private:
  static std::string Text(const char* text) { return text != nullptr ? text : ""; }

  int m_code;
  std::string m_message;
  std::string m_extra1;
  std::string m_extra2;
  int m_number;
};

}  // namespace Dralq

namespace {

const char kHttpProxyKey[] = "ostrel/env/http-proxy";
const char kHttpsProxyKey[] = "ostrel/env/https-proxy";
const char kOstrelConfigFile[] = "/opt/zorvani/etc/ostrel.yaml";

// The file is about to hold the proxy password: one that its package left
// readable by group or others loses those rights first (the editor keeps
// the mode it finds). A file that cannot be narrowed gets no password.
void KeepConfigFileFromOthers() {
  // Followed like the editor follows it: its mode is the one kept.
  const int fd = open(kOstrelConfigFile, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return;  // the editor creates it 0600
  struct stat st;
  // A failed open, fstat or fchmod makes this false; a file that is not regular, or is already
  // private, passes unchanged. For mode 0644, 0644 & 077 is 044, so fchmod sets 0644 & 07700 =
  // 0600. The owner's bits are kept.
  const bool narrowed = fd >= 0 && fstat(fd, &st) == 0 &&
                        (!S_ISREG(st.st_mode) || (st.st_mode & 077) == 0 || fchmod(fd, st.st_mode & 07700) == 0);
  // Saved now because close may overwrite errno before the message is built.
  const int err = errno;
  if (fd >= 0) close(fd);
  if (!narrowed) throw std::runtime_error(std::string("cannot protect '") + kOstrelConfigFile + "': " + strerror(err));
}

// A null result counts as success. Any other result belongs to this function and is freed on both
// paths, on failure only after the exception has copied its texts.
void SetValue(const char* key, const std::string& value) {
  AgentCoreConfigResult* result = SetAgentCoreConfigValue(key, value.c_str());
  if (result == nullptr) return;
  if (result->code == 0) {
    FreeAgentCoreConfigResult(result);
    return;
  }
  Dralq::Error error(*result);
  FreeAgentCoreConfigResult(result);
  throw error;
}

}  // namespace

// Login "ann", password "pw", host "proxy" and port 8080 give "ann:pw@proxy:8080"; without a login
// the value is "proxy:8080". A password without a login is left out.
std::string MakeOstrelProxyValue(const HttpProxySettings& settings) {
  std::string value;
  if (!settings.login.empty()) {
    value += settings.login;
    if (!settings.password.empty()) value += ":" + settings.password;
    value += "@";
  }
  char port[30];
  snprintf(port, sizeof port, "%llu", static_cast<unsigned long long>(settings.port));
  return value + settings.host + ":" + port;
}

void SaveOstrelHttpProxySettings(const HttpProxySettings& settings) {
  if (settings.host.empty()) return;
  try {
    const std::string value = MakeOstrelProxyValue(settings);
    // The same condition under which the value contains a password. It has to run before the first
    // SetValue, which already writes that password to the file.
    if (!settings.login.empty() && !settings.password.empty()) KeepConfigFileFromOthers();
    SetValue(kHttpProxyKey, value);
    SetValue(kHttpsProxyKey, value);
  } catch (const std::exception& caught) {
    const char* text = caught.what();
    const std::string message =
        SubstituteArgs(GetMessageText(MSG_OSTREL_PROXY_SAVE_FAILED), {text != nullptr ? text : ""});
    throw Common::Error(0xFFFFFFFFu, message.c_str(),
                        Common::MakeErrorLocation("inst_supp/msi_supp/custom_actions/http_proxy_settings/"
                                                  "ostrel_proxy_settings",
                                                  "SaveOstrelHttpProxySettings", 139));
  }
}

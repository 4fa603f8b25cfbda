// The credentials way: the dialog that asks for the account's login and
// password and tests them against the account API before anything is
// installed.
#include <cstdlib>
#include <string>

#include "core/common/error_text.h"
#include "core/common/resource/message_table.h"
#include "core/common/text_conversion.h"
#include "enterprise/common/http/http_errors.h"
#include "enterprise/common/strings/utf8.h"
#include "enterprise/msp/vesk_api/vesk_api.h"
#include "enterprise/tools/register_agent/registration_rest_api/text_helpers.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/http_proxy_step.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/register_helper.h"
#include "products/pondrel/install/msi/linux_install/register_helper_internal.h"
#include "products/pondrel/install/msi/linux_install/registration_settings.h"

namespace {

constexpr int kFieldWidth = 30;
// Used for the connection when the address names no port of its own, and in messages when no other
// port is known.
constexpr std::int32_t kHttpsPort = 443;

const char* Console(MessageId id) { return ConsoleText(GetMessageText(id), 0); }

// Lets a missing option stand as an empty string, since building a std::string from null is
// undefined.
std::string OptionText(const char* value) { return value != nullptr ? value : std::string(); }

newtComponent Label(MessageId id) {
  // The cast is there because newt's prototype takes a non-const pointer. The position -1, -1 is a
  // placeholder; the grid places the box.
  return newtTextboxReflowed(-1, -1, const_cast<char*>(Console(id)), kFieldWidth, 0, 0, 0);
}

// The login and password entries, filled from the options every time.
struct CredentialsFields {
  newtGrid grid;
  newtComponent login;
  newtComponent password;
};

CredentialsFields MakeCredentialsFields() {
  // Called once per round of the dialog, because destroying the form also destroys the entries in
  // it. After a rejected attempt the user therefore sees the option values again and not what was
  // typed.
  const InstallerOptions& options = TheInstallerOptions;
  CredentialsFields fields{};
  fields.login =
      newtEntry(-1, -1, options.login != nullptr ? options.login : "", kFieldWidth, nullptr, NEWT_FLAG_SCROLL);
  fields.password = newtEntry(-1, -1, options.password != nullptr ? options.password : "", kFieldWidth, nullptr,
                              NEWT_FLAG_SCROLL | NEWT_FLAG_PASSWORD);
  fields.grid = newtCreateGrid(2, 2);
  // Column 0 holds the labels with one blank to their right, column 1 the entries; the second row
  // has an empty line below it.
  newtGridSetField(fields.grid, 0, 0, NEWT_GRID_COMPONENT, Label(MSG_CRED_LOGIN_LABEL), 0, 0, 1, 0, NEWT_ANCHOR_LEFT,
                   0);
  newtGridSetField(fields.grid, 1, 0, NEWT_GRID_COMPONENT, fields.login, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(fields.grid, 0, 1, NEWT_GRID_COMPONENT, Label(MSG_CRED_PASSWORD_LABEL), 0, 0, 1, 1, NEWT_ANCHOR_LEFT,
                   0);
  newtGridSetField(fields.grid, 1, 1, NEWT_GRID_COMPONENT, fields.password, 0, 0, 0, 1, NEWT_ANCHOR_LEFT, 0);
  return fields;
}

// The message for an account test that did not finish.
std::string DescribeCheckFailure(const Common::Error& error, const std::string& url) {
  // A node without "port" (the account API's own errors) names the port
  // the request went to.
  std::int64_t port = error.GetNumber("port");
  if (port == 0) port = Vesk::ExplicitPort(url);
  if (port == 0) port = kHttpsPort;
  // Built before the switch because the server and the transfer case both end with it; the default
  // case names only the error code.
  const std::string connection = FormatWithStringAndNumber(
      Utf16ToUtf8String(GetMessageText(MSG_CRED_CANNOT_CONNECT_PORT)), url.c_str(), static_cast<std::uint64_t>(port));
  switch (error.GetCode()) {
    case Vesk::VESK_ERROR_SERVER:
      return Utf16ToUtf8String(GetMessageText(MSG_CRED_CANNOT_CONNECT_ACCOUNT)) + " " + connection;
    case Http::HTTP_ERROR_TRANSFER:
      return Utf16ToUtf8String(GetMessageText(MSG_HTTP_TRANSFER_ERROR)) + ": " + connection;
    default: return FormatWithNumber(Utf16ToUtf8String(GetMessageText(MSG_CRED_UNEXPECTED_ERROR)), error.GetCode());
  }
}

void ShowUtf8FatalError(const std::string& text) {
  char* console = ConsoleFromUtf8(text);
  // The text goes in as an argument and not as the format, so a percent sign in an address or
  // message is not read as a conversion.
  ShowFatalError("%s", console);
  std::free(console);
}

}  // namespace

namespace {

bool CheckAccountCredentials(const std::string& address, const std::string& login, const std::string& password,
                             const std::string& caBundlePath) {
  const std::string url = Vesk::NormalizeServerUrl(address);
  LogInfo("Credentials checker begin. Address: %s, User: %s", address.c_str(), login.c_str());
  // A port in the address is libcurl's to use; 443 would override it.
  const Http::ServerAddress server{url, Vesk::ExplicitPort(url) != 0 ? 0 : kHttpsPort};
  // The login and password are converted from UTF-8 for the client, and the bundle path comes from
  // the certificates that the helper owns.
  Vesk::VeskApiClient client(server, Http::TransportCredentials{ConvertFromUtf8(login), ConvertFromUtf8(password)},
                             caBundlePath, GetUserHttpProxySettings());
  // False stands for credentials that were refused. A test that could not be finished arrives as a
  // Common::Error, which Prepare handles separately.
  const bool accepted = client.CheckCredentials();
  LogInfo("Credentials checker result: %s", accepted ? "true" : "false");
  return accepted;
}

}  // namespace

// The certificates belong to the helper and not to one test, because Prepare asks for their path
// again in each round.
RegisterOnVeskHelper::RegisterOnVeskHelper() : m_certificates(0) {}

RegisterOnVeskHelper::~RegisterOnVeskHelper() = default;

void RegisterOnVeskHelper::Prepare() {
  const InstallerOptions& options = TheInstallerOptions;
  const std::string address = options.vesk != nullptr ? options.vesk : kDefaultRegistrationAddress;
  // Nothing is asked or tested here: missing logins or passwords become empty strings, and wrong
  // ones show up only when Register runs.
  if (!TextUiActive) {
    m_skip = false;
    m_address = address;
    m_login = OptionText(options.login);
    m_password = OptionText(options.password);
    return;
  }
  // Stays true until a test succeeds. If Cancel leaves by the exception, Register and
  // InitPelloqRole on this helper return true without running a command.
  m_skip = true;
  for (;;) {
    CredentialsFields fields = MakeCredentialsFields();
    newtComponent form = newtForm(nullptr, nullptr, 0);
    // The login entry is passed along with the form, and the typed values are read from the
    // entries after the call, so the form must still exist then.
    const bool cancelled = AskUserWithGrid(Console(MSG_CRED_TITLE), Console(MSG_CRED_PROMPT), "", fields.grid,
                                           Console(MSG_DLG_NEXT), Console(MSG_DLG_CANCEL), false, fields.login, form);
    if (cancelled) {
      // The form has no owning object, so it is destroyed by hand on this way out as well as on
      // the normal one.
      newtFormDestroy(form);
      throw ExitError::Cancelled();
    }
    m_address = address;
    // newt returns a pointer into the entry. Assigning it to the string makes a copy, which has to
    // happen before the form is destroyed.
    m_login = newtEntryGetValue(fields.login);
    m_password = newtEntryGetValue(fields.password);
    newtFormDestroy(form);
    // Computed outside the try block so that the handler can name the address in its message.
    const std::string url = Vesk::NormalizeServerUrl(m_address);
    try {
      // Acceptance is the only normal way out of the loop. Refused credentials and failed tests
      // both show a message and open the dialog again.
      if (CheckAccountCredentials(m_address, m_login, m_password, m_certificates.GetPath())) break;
      ShowFatalError("%s", Console(MSG_CRED_INCORRECT));
    } catch (const Common::Error& error) {
      // The whole chain of errors goes to the log, while the user gets the shorter text of
      // DescribeCheckFailure.
      std::string chain;
      const Common::UString text = FormatErrorChain(error);
      Utf16ToUtf8(chain, text.c_str(), text.size());
      LogInfo("Credentials checker exception: %s", chain.c_str());
      ShowUtf8FatalError(DescribeCheckFailure(error, url));
    }
  }
  m_skip = false;
}

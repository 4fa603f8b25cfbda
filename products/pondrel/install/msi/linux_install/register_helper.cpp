/*
 * Builds shell command lines for the registration tool and the role script, runs them and turns a
 * failed run into text for the user. Each command is held in two forms, the real one for the child
 * process and a masked one for the log. RegisterWithCredentialsHelper::Register and
 * RunRegistrationToolWithToken share one retry loop with a progress display, while updating has a
 * silent loop and unregistering runs once. Exit code 0 means success; for other codes
 * ShowRegistrationError combines the code with the captured output. The helpers read their address
 * and account data from members, so Prepare has to run before Register.
 */
#include "products/pondrel/install/msi/linux_install/register_helper.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/common/number_text.h"
#include "core/common/resource/message_table.h"
#include "core/common/secret_mask.h"
#include "core/common/text_conversion.h"
#include "core/linex/create_process.h"
#include "enterprise/tools/register_agent/registration_rest_api/server_api.h"
#include "enterprise/tools/register_agent/registration_rest_api/text_helpers.h"
#include "enterprise/zqs/zqs_helpers/zqs_helpers.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/product_paths.h"
#include "products/pondrel/install/msi/linux_install/progress_window.h"
#include "products/pondrel/install/msi/linux_install/register_helper_internal.h"
#include "products/pondrel/install/msi/linux_install/register_test_seam.h"

// While set, it receives the number of seconds in place of the real sleep between attempts; null
// means that the process really sleeps.
void (*RegistrationWaitHook)(unsigned seconds) = nullptr;

namespace {

// Sixteen runs have fifteen pauses between them, so a registration that keeps failing spends 15 *
// 10 = 150 seconds waiting, on top of the time of the runs themselves.
constexpr int kRegistrationAttempts = 16;
constexpr unsigned kSecondsBetweenAttempts = 10;
constexpr const char kScriptShell[] = "/usr/sbin/tolvarun";

// A command line built from its words twice: the form the child runs and the
// form the log shows, where a secret word stands as its mask.
class CommandLine {
 public:
  // Goes into the shell command unquoted, so it is for fixed words and for options that are quoted
  // already. The transport option may hold two shell words at once, an option name and its quoted
  // key.
  void Word(const std::string& word) { Add(word, word); }
  void Value(const std::string& value) { Word(ShellQuote(value)); }
  // Adds the word unquoted, so the caller quotes it where it can hold characters special to the
  // shell. Only the mask reaches the form that is logged.
  void Secret(const std::string& word, const std::string& mask) { Add(word, mask); }
  const std::string& Real() const { return m_real; }
  const std::string& Masked() const { return m_masked; }

 private:
  void Add(const std::string& real, const std::string& masked) {
    // The test on the real form decides the blank for both forms, which keeps them in step word by
    // word; no blank stands before the first word.
    if (!m_real.empty()) {
      m_real += ' ';
      m_masked += ' ';
    }
    m_real += real;
    m_masked += masked;
  }
  std::string m_real;
  std::string m_masked;
};

std::string Utf8(MessageId id) { return Utf16ToUtf8String(GetMessageText(id)); }

std::string ToolPath() { return GetBrandLibDir() + "/QuenmarkTool/Quenmark"; }

void WaitBeforeNextAttempt() {
  if (RegistrationWaitHook != nullptr) {
    RegistrationWaitHook(kSecondsBetweenAttempts);
    return;
  }
  sleep(kSecondsBetweenAttempts);
}

// Does not log the command, because it only gets the real form; callers log the masked form first.
// The output is emptied before each run, so after several attempts it holds the text of the last
// one alone.
std::uint32_t RunLogged(const std::string& command, bool cleanLoaderEnvironment, std::string& output) {
  output.clear();
  const int code = RunProcessCaptureOutput(output, command.c_str(), cleanLoaderEnvironment, nullptr);
  LogInfo("ret: %d\n Output %s\n", code, output.c_str());
  // A negative result becomes a large positive code, for example -1 turns into 4294967295. It
  // still counts as a failure and gets the general message in DescribeRegistrationError.
  return static_cast<std::uint32_t>(code);
}

void PrintProgress(const char* text) {
  // The dots have no line feed, so without the flush a line-buffered terminal would show them only
  // when the line ends.
  fputs(text, stdout);
  fflush(stdout);
}

// Up to sixteen runs with progress, ten seconds apart; the last exit code.
std::uint32_t RunRegistrationAttempts(const CommandLine& command, std::string& output) {
  LogInfo("Try to run command: %s", command.Masked().c_str());
  ProgressWindow window(ConsoleText(GetMessageText(MSG_REG_PROGRESS_TITLE), 0),
                        ConsoleText(GetMessageText(MSG_REG_PROGRESS_TEXT), 0));
  // The window's constructor prints nothing in text mode, so the title is printed here and the
  // dots of the loop follow it on the same line.
  if (!TextUiActive) PrintProgress(ConsoleText(GetMessageText(MSG_REG_PROGRESS_TITLE), 0));
  std::uint32_t code = 0;
  for (int attempt = 0; attempt < kRegistrationAttempts; ++attempt) {
    if (TextUiActive) {
      // Dividing by 15 rather than 16 lets the last attempt reach the full bar: attempt 0 gives 0,
      // attempt 1 gives 100 / 15 = 6, attempt 15 gives 100.
      window.SetPercent(static_cast<unsigned>(attempt * 100 / (kRegistrationAttempts - 1)));
    } else {
      PrintProgress(".");
    }
    code = RunLogged(command.Real(), true, output);
    // Only 0 ends the loop early. Other codes are tried again whatever their cause, and the code
    // of the final run is what the caller gets.
    if (code == 0) break;
    // No pause follows the sixteenth run, since nothing is left to wait for.
    if (attempt + 1 < kRegistrationAttempts) WaitBeforeNextAttempt();
  }
  window.Close();
  return code;
}

void AddTransportOption(CommandLine& command) {
  const std::string transport = GetRegistrationToolTransportOption();
  if (!transport.empty()) command.Word(transport);
}

std::string Decimal(std::uint64_t number) {
  char digits[30];
  // The cast makes the argument match %llu where the 64-bit type is unsigned long. The largest
  // value has 20 digits, which fits the buffer with its terminator.
  snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(number));
  return digits;
}

std::string Fill(MessageId id, const std::vector<std::string>& arguments) {
  std::vector<Common::UString> wide;
  for (const std::string& argument : arguments) wide.push_back(ToUtf16(argument.c_str()));
  const Common::UString text = SubstituteArgs16(GetMessageText(id), wide);
  std::string out;
  Utf16ToUtf8(out, text.c_str(), text.size());
  return out;
}

// Details of a management-server failure: the server's error reply.
std::string ServerFailureDetails(const std::string& output) {
  // The output is taken as a status number followed by the reply body. Status 500 and a body that
  // does not parse give no details, so only the header is shown; JSON that is not an object is
  // shown as it stands.
  const auto [status, rest] = SplitNumberPrefix(output);
  if (status == 500) return {};
  const Json::Value reply = ParseJsonReply(rest);
  if (reply.isNull()) return {};
  if (!reply.isObject()) return rest;
  const std::string description = JsonMemberText(reply, "error_description");
  if (!description.empty()) return description;
  // Reached only without an "error_description": the text then comes from the nested errors under
  // "origin".
  const Json::Value origin = JsonMember(reply, "origin");
  if (!origin.isNull()) return JsonMemberText(FindDeepestSuberror(origin), "text");
  return {};
}

char* ToConsole(const std::string& utf8) { return ToConsoleText(ToUtf16(utf8.c_str())); }

}  // namespace

RegisterHelper::~RegisterHelper() = default;

void PrintRegistrationSuccess() {
  if (TextUiActive) return;
  fputs(ConsoleText(GetMessageText(MSG_REG_SUCCESS), 0), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

std::string MakeRegistrationToolTransportOption(const char* transport, const char* pinnedKey) {
  // A pinned key wins over the transport name, whatever that name is. An unknown or null transport
  // gives an empty string, for which AddTransportOption adds no word at all.
  if (pinnedKey != nullptr) return "--pinnedpubkey " + ShellQuote(pinnedKey);
  if (transport == nullptr) return {};
  const std::string kind = transport;
  if (kind == "https-ca-system") return "--ca-sys";
  if (kind == "https-ca-bundle") return "--ca-bundle";
  return {};
}

std::string GetRegistrationToolTransportOption() {
  // The static is filled on the first call, so the installer options must be final by then; later
  // changes to them have no effect on the tool's command line.
  static const std::string option = MakeRegistrationToolTransportOption(
      TheInstallerOptions.reg_transport, TheInstallerOptions.reg_transport_pinned_public_key);
  return option;
}

Json::Value FindDeepestSuberror(const Json::Value& value) {
  const Json::Value suberror = JsonMember(value, "suberror");
  if (suberror.isNull()) return value;
  const Json::Value deeper = FindDeepestSuberror(suberror);
  // Works from the innermost error outwards. With an outer value holding suberror A (text "disk
  // full") that holds suberror B (no text), B is dropped in favour of A, and A is returned for the
  // outer value. If no nested error has a text, the value passed in comes back.
  return JsonMemberText(deeper, "text").empty() ? value : deeper;
}

RegistrationErrorText DescribeRegistrationError(const std::string& address, std::uint32_t exitCode,
                                                const std::string& output, std::uint32_t zqsPort) {
  // Starts with the general header and no details, which is also the result for codes without a
  // case of their own. The port is used for code 2 only and the address for codes 3 and 5.
  RegistrationErrorText text{Utf8(MSG_REG_FAILED), {}};
  switch (exitCode) {
    case 1: text.details = output; break;
    case 2: {
      const std::string port = Decimal(zqsPort);
      text.header = Fill(MSG_REG_ZQS_UNREACHABLE, {port, port});
      text.details = output;
      break;
    }
    case 3:
    case 5:
      text.header = Fill(MSG_REG_SERVER_PROBLEM, {address});
      text.details = ServerFailureDetails(output);
      break;
    case 4: text.details = Utf8(MSG_REG_BAD_CREDENTIALS); break;
    default: break;
  }
  return text;
}

void RegisterHelper::ShowRegistrationError(const std::string& address, std::uint32_t exitCode,
                                           const std::string& output) {
  if (exitCode == 0) return;
  // The port is looked up only for exit code 2, the one message that names it; for the others the
  // 0 is never shown.
  const std::uint32_t port = exitCode == 2 ? ZqsHelpers::GetHttpServerPortNumber() : 0;
  const RegistrationErrorText text = DescribeRegistrationError(address, exitCode, output, port);
  LogInfo("Showing registration error message with header:\n%s\ndetails:\n%s", text.header.c_str(),
          text.details.c_str());
  char* header = ToConsole(text.header);
  // Empty details become a null pointer, which free accepts below. Both console copies are owned
  // here and must stay alive until the message has been shown.
  char* details = text.details.empty() ? nullptr : ToConsole(text.details);
  ShowErrorWithDetails(header, details, nullptr);
  std::free(details);
  std::free(header);
}

bool RegisterWithCredentialsHelper::Register() {
  // True after Prepare began its dialog and did not see accepted credentials; the call then
  // reports success without running the tool.
  if (m_skip) {
    LogInfo("skipping registration on YRT");
    return true;
  }
  LogInfo("Register ZQS");
  CommandLine command;
  command.Value(ToolPath());
  for (const char* word : {"-o", "register", "--raw", "-a"}) command.Word(word);
  command.Value(m_address);
  AddTransportOption(command);
  for (const char* word : {"-s", "zqs", "-t", "cloud", "-u"}) command.Word(word);
  command.Value(m_login);
  command.Word("-b");
  command.Word("-p");
  // Base64 uses only letters, digits, '+', '/' and '=', none of them special to the shell here, so
  // the password needs no quoting in this form.
  command.Secret(EncodeBase64(m_password), kSecretMaskStars);
  std::string output;
  const std::uint32_t code = RunRegistrationAttempts(command, output);
  if (code == 0) {
    LogInfo("register_helper successful");
    PrintRegistrationSuccess();
    return true;
  }
  LogError("register_helper failed");
  ShowRegistrationError(m_address, code, output);
  return false;
}

void RegisterOnVeskHelper::RegisterLocally() {
  InternalError error("register_helper", __LINE__);
  error.Format("%s", GetMessageText(MSG_REG_LOCAL_IMPOSSIBLE));
  throw error;
}

void RegisterOnVeskHelper::SetRegistrationRequired(bool) {}

bool RegisterOnVeskHelper::InitPelloqRole() {
  if (m_skip) {
    LogInfo("skipping initializing PELLOQ role");
    return true;
  }
  const InstallerOptions& options = TheInstallerOptions;
  // Uses the three yrt options and not the members that Prepare fills. One missing option is
  // enough to report false without running the script.
  if (options.yrt_address == nullptr || options.yrt_login == nullptr || options.yrt_password == nullptr) {
    LogInfo("Skip Init PELLOQ - something (address/login/password) missed.");
    return false;
  }
  LogInfo("Init PELLOQ");
  CommandLine command;
  command.Word(kScriptShell);
  command.Value(GetProductDir() + "/init_pelloq.py");
  command.Value(options.yrt_address);
  command.Value(options.yrt_login);
  // The option and the encoded password are added as one secret, so in the log a single mask
  // stands for both.
  command.Secret("-base64 " + EncodeBase64(options.yrt_password), kSecretMaskStars);
  LogInfo("Try to run command: %s", command.Masked().c_str());
  std::string output;
  if (RunLogged(command.Real(), false, output) == 0) {
    LogInfo("Init PELLOQ successful.");
    return true;
  }
  LogError("Failed to Init PELLOQ.");
  return false;
}

std::uint32_t RunRegistrationToolWithToken(const std::string& address, const std::string& token,
                                           const std::string& tenant, std::string& output) {
  CommandLine command;
  command.Value(ToolPath());
  for (const char* word : {"-o", "register", "--raw", "-s", "zqs", "-t", "cloud", "-a"}) command.Word(word);
  command.Value(address);
  command.Word("--token");
  // Unlike the Base64 password, a token is taken as given and has to be quoted before it goes into
  // the command.
  command.Secret(ShellQuote(token), kSecretMaskStars);
  // An empty tenant leaves out the option as well as its value.
  if (!tenant.empty()) {
    command.Word("--tenant");
    command.Value(tenant);
  }
  AddTransportOption(command);
  return RunRegistrationAttempts(command, output);
}

bool UpdateAgentRegistration(const char* service) {
  CommandLine command;
  command.Value(ToolPath());
  for (const char* word : {"-o", "register", "--update", "-s"}) command.Word(word);
  // Null becomes an empty word, because a std::string must not be built from a null pointer.
  command.Value(service != nullptr ? service : "");
  command.Word("-t");
  command.Word("cloud");
  std::string output;
  // Same count and pauses as a registration, but without a window, dots or an error message; the
  // result is the only report to the caller. The command is logged again before each attempt.
  for (int attempt = 0; attempt < kRegistrationAttempts; ++attempt) {
    LogInfo("Try to run command: %s", command.Masked().c_str());
    if (RunLogged(command.Real(), false, output) == 0) return true;
    if (attempt + 1 < kRegistrationAttempts) WaitBeforeNextAttempt();
  }
  return false;
}

bool UnregisterFromService(const char* service) {
  CommandLine command;
  command.Value(ToolPath());
  for (const char* word : {"-o", "unregister", "-s"}) command.Word(word);
  command.Value(service != nullptr ? service : "");
  LogInfo("Try to run command: %s", command.Masked().c_str());
  std::string output;
  // A single run: a failure is returned at once, with the exit code and output left in the log.
  return RunLogged(command.Real(), false, output) == 0;
}

std::unique_ptr<RegisterHelper> CreateRegisterHelper() {
  const InstallerOptions& options = TheInstallerOptions;
  // The token is tested first, so a token given together with a vesk address never opens the
  // device dialog. The helper comes back unprepared; Prepare copies the options into it.
  if (options.token != nullptr) return std::make_unique<RegisterMspWithTokenHelper>();
  if (UseOAuth2Registration && options.vesk != nullptr) return std::make_unique<RegisterMspOauth2Helper>();
  return std::make_unique<RegisterOnVeskHelper>();
}

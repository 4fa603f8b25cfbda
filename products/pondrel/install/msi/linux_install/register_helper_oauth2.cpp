/*
 * Registers the agent with a token, either given in the options or obtained through the OAuth2
 * device grant. For the grant, Register requests a device code, starts a polling thread and runs a
 * newt dialog in the main thread. The thread leaves its results in the DevicePoller and then
 * writes one byte to a pipe that the open window watches, so the end of the poll wakes the dialog.
 * The main thread joins the poller before it reads the results or replaces the device data, which
 * the thread reads through a pointer. An expired code is replaced and polled again in the same
 * dialog; a received token goes to the same tool run as a token from the options.
 */
#include "products/pondrel/install/msi/linux_install/register_helper_oauth2.h"

#include <fcntl.h>
#include <newt.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include <json/reader.h>
#include <json/writer.h>

#include "core/common/resource/message_table.h"
#include "core/common/secret_mask.h"
#include "core/common/text_conversion.h"
#include "core/linex/create_process.h"
#include "core/linex/linux_misc.h"
#include "enterprise/common/http/http_errors.h"
#include "enterprise/msp/vesk_api/vesk_api.h"
#include "enterprise/tools/register_agent/registration_rest_api/server_api.h"
#include "enterprise/tools/register_agent/registration_rest_api/text_helpers.h"
#include "enterprise/zqs/zqs_helpers/zqs_helpers.h"
#include "products/pondrel/install/msi/linux_install/command_runner.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/register_helper.h"
#include "products/pondrel/install/msi/linux_install/register_helper_internal.h"
#include "products/pondrel/install/msi/linux_install/registration_settings.h"
#include "products/pondrel/install/msi/linux_install/temp_files.h"

void RegisterMspWithTokenHelper::Prepare() {
  const InstallerOptions& options = TheInstallerOptions;
  // Null options leave the members as they are, so an absent address, token or tenant stays empty.
  if (options.vesk != nullptr) m_address = options.vesk;
  // Replaces the default of 80. The device grant uses this port; the token run does not pass it to
  // the tool.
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
  // Expects the token in the member: from Prepare for the token way, or stored by
  // RegisterMspOauth2Helper just before it calls this method.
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

// Runs nothing and answers false, as RegisterOnVeskHelper does when one of its yrt options is
// missing.
bool RegisterMspWithTokenHelper::InitPelloqRole() { return false; }

// ---- The OAuth2 device-grant registration.

namespace {

constexpr std::int32_t kOAuth2HttpsPort = 443;
constexpr int kLabelWidth = 30;
// One second, matching the smallest unit of the remaining time that the information window shows.
constexpr int kTimerMilliseconds = 1000;

const char* Console(MessageId id) { return ConsoleText(GetMessageText(id), 0); }
std::string Utf8Message(MessageId id) { return Utf16ToUtf8String(GetMessageText(id)); }
char* MutableText(const char* text) { return const_cast<char*>(text); }

bool IsSecretMember(const std::string& name) {
  static const std::string kSuffix = "_token";
  if (name == "device_code") return true;
  // Compares the end of the name only: "access_token" and "refresh_token" match, "token_type" does
  // not. The size test keeps the subtraction from wrapping for names shorter than the suffix.
  return name.size() >= kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

// Changes the tree in place, so callers pass a parsed copy that is meant for the log. Objects and
// arrays are walked to any depth; other values are left alone.
void MaskSecrets(Json::Value& value) {
  if (value.isObject()) {
    for (const std::string& name : value.getMemberNames()) {
      Json::Value& member = value[name];
      if (IsSecretMember(name)) {
        // The whole member is replaced, even if it is an object, so nothing below a secret name
        // needs a visit.
        member = kSecretMaskStars;
      } else {
        MaskSecrets(member);
      }
    }
  } else if (value.isArray()) {
    for (Json::Value& element : value) MaskSecrets(element);
  }
}

int DevicePollerThread(void* argument) {
  DevicePoller& poller = *static_cast<DevicePoller*>(argument);
  // The same poller is started again after a code has expired, so the results of the previous run
  // are cleared first. The status begins as failed and changes only if the poll reports otherwise.
  poller.accessToken.clear();
  poller.replyBody.clear();
  poller.replyStatusCode = 200;
  poller.pollStatus = kPollFailed;
  try {
    // Status and token are filled through references. The client and the device data are used
    // through pointers, so the main thread must leave both alone until it has joined this thread.
    const HttpReply reply = PollDeviceAuthorizationResult(*poller.client, kOAuth2ClientId, poller.data->deviceCode,
                                                          static_cast<int>(poller.data->interval), poller.stopEvent,
                                                          poller.pollStatus, poller.accessToken);
    poller.replyStatusCode = reply.statusCode;
    poller.replyBody = reply.body;
  } catch (const Common::Error& error) {
    LogInfo("Error was thrown from PollDeviceAuthorizationResult:\n%s", ErrorToUtf8String(error).c_str());
    // Overwrites whatever status the poll had set before it threw. Both handlers let the function
    // go on to the write below; without that byte the dialog would not learn that the poll has
    // ended.
    poller.pollStatus = kPollFailed;
  } catch (const std::exception& error) {
    LogInfo("Error was thrown from PollDeviceAuthorizationResult:\n%s", error.what());
    poller.pollStatus = kPollFailed;
  }
  LogInfo("Finished auth polling, status: %d, code: %u, data:\n%s", poller.pollStatus, poller.replyStatusCode,
          MaskReplyForLog(poller.replyBody).c_str());
  // Comes last, when all results are in place. The reader does not look at the byte's value, only
  // at its arrival.
  const char byte = 's';
  // A write interrupted by a signal is repeated; any other error ends the loop.
  while (write(poller.pipeWrite, &byte, 1) < 0 && errno == EINTR) {
  }
  return 0;
}

// The transfer error's port; a transport told to use the URL's own port
// (0) names the port of the address it was bound to.
std::int32_t ShownPort(const Common::Error& error, const std::string& address) {
  std::int64_t port = error.GetNumber("port");
  const char* host = error.GetAnsi("host");
  if (port == 0 && host != nullptr) port = Vesk::ExplicitPort(host);
  if (port == 0) port = Vesk::ExplicitPort(address);
  return static_cast<std::int32_t>(port != 0 ? port : kOAuth2HttpsPort);
}

// Multiplies before dividing, since 60 / 80 alone would be 0 in integers. A screen of 100 columns
// gives 100 * 60 / 80 = 75, one of 80 columns gives 60.
int ScreenPart(int size, int numerator, int denominator) { return size * numerator / denominator; }

// The window's form and its popping, on every way out.
class DialogWindow {
 public:
  explicit DialogWindow(newtGrid grid, const char* title) : m_form(newtForm(nullptr, nullptr, 0)) {
    // The grid is needed to size the window and to hand its components to the form. After that
    // only the layout is freed, subgrids included; the components belong to the form.
    newtGridWrappedWindow(grid, MutableText(title));
    newtGridAddComponentsToForm(grid, m_form, 1);
    newtGridFree(grid, 1);
  }
  // Also runs when a request for a new code throws out of RunDeviceGrantDialog, so the main window
  // is gone before Register shows the error.
  ~DialogWindow() {
    newtFormDestroy(m_form);
    newtPopWindow();
  }
  DialogWindow(const DialogWindow&) = delete;
  DialogWindow& operator=(const DialogWindow&) = delete;
  newtComponent Form() const { return m_form; }

 private:
  newtComponent m_form;
};

newtComponent Reflowed(const char* text, int width) {
  return newtTextboxReflowed(-1, -1, MutableText(text), width, 0, 0, 0);
}

// Runs until `close` is pressed or the poll ends; the pipe's byte stays for
// the main window.
void RunUntilCloseOrPoll(newtComponent form, newtComponent close, const std::function<void()>& onTimer) {
  for (;;) {
    newtExitStruct exit = {};
    newtFormRun(form, &exit);
    // Returns without reading the pipe. The descriptor stays ready, so the next newtFormRun of the
    // main window returns at once and handles the end of the poll there.
    if (exit.reason == newtExitStruct::NEWT_EXIT_FDREADY) return;
    if (exit.reason == newtExitStruct::NEWT_EXIT_COMPONENT && exit.u.co == close) return;
    if (exit.reason == newtExitStruct::NEWT_EXIT_TIMER && onTimer) onTimer();
    // Leaves on an error of the form instead of running it again in an endless loop. Other reasons
    // to stop, such as a hot key, start the form again.
    if (exit.reason == newtExitStruct::NEWT_EXIT_ERROR) return;
  }
}

// The device data is borrowed. It cannot be replaced while the window is open, because the main
// loop that requests a new code is waiting for the window to return.
struct RegistrationInfo {
  const DeviceAuthorizationData* data;
  std::uint32_t start;
};

void ShowRegistrationInfoWindow(const RegistrationInfo& info, int pipeRead) {
  const int columns = GetScreenWidth();
  const int rows = GetScreenHeight();
  const int wide = ScreenPart(columns, 60, 80);
  // Keeps the value column at 30 or more: 80 columns give wide = 60 and a value width of 30, 120
  // columns give 90 and 60, and 70 columns give 52, where the fixed 30 is used.
  const int valueWidth = wide < 60 ? kLabelWidth : wide - kLabelWidth;
  newtComponent text =
      CreateScrollingTextbox(Console(MSG_OAUTH_INFO_TEXT), wide, rows - 11, wide, ScreenPart(rows, 18, 24));
  char* link = ConsoleFromUtf8(info.data->verificationUri);
  // Each call works out the remaining time anew and returns a fresh allocation that the caller
  // frees. It serves both the first display and the timer.
  auto codeText = [&info] {
    return ConsoleFromUtf8(FormatRegistrationCode(info.data->userCode, info.start, info.data->expiresIn));
  };
  char* code = codeText();
  newtComponent linkBox = Reflowed(link, valueWidth);
  newtComponent codeBox = Reflowed(code, valueWidth);
  // The textboxes hold their own reflowed copies, so the console texts can be freed here.
  std::free(link);
  std::free(code);
  newtGrid fields = newtCreateGrid(2, 2);
  newtGridSetField(fields, 0, 0, NEWT_GRID_COMPONENT, Reflowed(Console(MSG_OAUTH_LINK_LABEL), kLabelWidth), 0, 1, 1, 0,
                   NEWT_ANCHOR_LEFT | NEWT_ANCHOR_TOP, 0);
  newtGridSetField(fields, 1, 0, NEWT_GRID_COMPONENT, linkBox, 0, 1, 0, 0, NEWT_ANCHOR_LEFT | NEWT_ANCHOR_TOP, 0);
  newtGridSetField(fields, 0, 1, NEWT_GRID_COMPONENT, Reflowed(Console(MSG_OAUTH_CODE_LABEL), kLabelWidth), 0, 0, 1, 0,
                   NEWT_ANCHOR_LEFT | NEWT_ANCHOR_TOP, 0);
  newtGridSetField(fields, 1, 1, NEWT_GRID_COMPONENT, codeBox, 0, 0, 0, 0, NEWT_ANCHOR_LEFT | NEWT_ANCHOR_TOP, 0);
  newtComponent close = newtButton(-1, -1, MutableText(Console(MSG_DLG_CLOSE)));
  newtGrid grid = newtCreateGrid(1, 3);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, text, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, fields, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(grid, 0, 2, NEWT_GRID_COMPONENT, close, 0, 1, 0, 0, 0, 0);
  DialogWindow window(grid, Console(MSG_OAUTH_INFO_TITLE));
  newtFormSetCurrent(window.Form(), close);
  // Watches the same pipe as the main window, so the window closes by itself when the poll ends.
  newtFormWatchFd(window.Form(), pipeRead, NEWT_FD_READ);
  newtFormSetTimer(window.Form(), kTimerMilliseconds);
  RunUntilCloseOrPoll(window.Form(), close, [&] {
    char* fresh = codeText();
    int width = 0;
    int height = 0;
    // Setting the text of a textbox does not wrap it, so the new text is wrapped first, to the
    // width the box was made with. newt allocates the result and the caller frees it.
    char* reflowed = newtReflowText(fresh, valueWidth, 0, 0, &width, &height);
    newtTextboxSetText(codeBox, reflowed);
    std::free(reflowed);
    std::free(fresh);
    newtRefresh();
  });
}

void ShowBrowserStartedWindow(int pipeRead) {
  const int columns = GetScreenWidth();
  const int rows = GetScreenHeight();
  const int wide = ScreenPart(columns, 60, 80);
  newtComponent text =
      CreateScrollingTextbox(Console(MSG_OAUTH_BROWSER_STARTING), wide, rows - 11, wide, ScreenPart(rows, 18, 24));
  newtComponent ok = newtButton(-1, -1, MutableText(Console(MSG_OAUTH_OK)));
  newtGrid grid = newtCreateGrid(1, 2);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, text, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, ok, 0, 1, 0, 0, 0, 0);
  DialogWindow window(grid, Console(MSG_OAUTH_INFO_TITLE));
  newtFormSetCurrent(window.Form(), ok);
  newtFormWatchFd(window.Form(), pipeRead, NEWT_FD_READ);
  // No timer is set here, hence no callback. The window ends with the button or with the poll, for
  // instance when the user finishes in the browser.
  RunUntilCloseOrPoll(window.Form(), ok, nullptr);
}

void StartBrowser(const DeviceAuthorizationData& data, int pipeRead) {
  // This and the failures below show a message and return to the main dialog. The poll goes on
  // meanwhile, so the user can still open the link on another device.
  if (!IsDisplaySet()) {
    LogInfo("RegisterNow failed to launch browser. No display available");
    ShowInfo(Console(MSG_OAUTH_NO_DISPLAY), Console(MSG_OAUTH_OK));
    return;
  }
  LogInfo("RegisterNow trying to launch web browser...");
  const std::string xdgOpen = FindExecutable("xdg-open");
  if (xdgOpen.empty()) {
    LogInfo("RegisterNow failed to launch browser. xdg-open not available");
    ShowInfo(Console(MSG_OAUTH_BROWSER_FAILED), Console(MSG_OAUTH_OK));
    return;
  }
  std::string refusal;
  const std::string command =
      MakeBrowserCommand(xdgOpen, data.verificationUriComplete, std::getenv("SUDO_USER"), geteuid(), refusal);
  if (command.empty()) {
    LogInfo("RegisterNow does not launch the browser: %s", refusal.c_str());
    ShowInfo(Console(MSG_OAUTH_BROWSER_FAILED), Console(MSG_OAUTH_OK));
    return;
  }
  const int pid = Commands().RunProcess(command.c_str(), true, nullptr, nullptr, nullptr);
  if (pid < 0) {
    LogInfo("RegisterNow failed to launch browser.");
    ShowInfo(Console(MSG_OAUTH_BROWSER_FAILED), Console(MSG_OAUTH_OK));
    return;
  }
  // Only the shell is reaped; it has put the browser into the background.
  Commands().WaitProcess(pid);
  ShowBrowserStartedWindow(pipeRead);
}

// The main window until the poll gives a result or the user cancels; the
// token, empty when none was obtained.
std::string RunDeviceGrantDialog(DevicePoller& poller, DeviceAuthorizationData& data, std::uint32_t& start,
                                 const Http::ServerAddress& server, bool& cancelled) {
  const int columns = GetScreenWidth();
  const int rows = GetScreenHeight();
  newtComponent text = CreateScrollingTextbox(Console(MSG_OAUTH_MAIN_TEXT), columns - 3, rows - 11,
                                              ScreenPart(columns, 60, 80), ScreenPart(rows, 18, 24));
  newtComponent info = newtButton(-1, -1, MutableText(Console(MSG_OAUTH_SHOW_INFO)));
  newtComponent registerNow = nullptr;
  newtComponent cancel = nullptr;
  newtGrid bar = CreateButtonBar(&registerNow, &cancel, Console(MSG_OAUTH_REGISTER), Console(MSG_DLG_CANCEL));
  newtGrid buttons = newtCreateGrid(2, 1);
  newtGridSetField(buttons, 0, 0, NEWT_GRID_COMPONENT, info, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(buttons, 1, 0, NEWT_GRID_SUBGRID, bar, 0, 0, 0, 0, NEWT_ANCHOR_RIGHT, NEWT_GRID_FLAG_GROWX);
  newtGrid grid = newtCreateGrid(1, 2);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, text, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, 0, 0, NEWT_GRID_FLAG_GROWX);
  DialogWindow window(grid, Console(MSG_CRED_TITLE));
  // The register button has the focus at first, so Enter starts the browser.
  newtFormSetCurrent(window.Form(), registerNow);
  newtFormWatchFd(window.Form(), poller.pipeRead, NEWT_FD_READ);
  for (;;) {
    newtExitStruct exit = {};
    newtFormRun(window.Form(), &exit);
    if (exit.reason == newtExitStruct::NEWT_EXIT_COMPONENT) {
      if (exit.u.co == info) {
        ShowRegistrationInfoWindow(RegistrationInfo{&data, start}, poller.pipeRead);
      } else if (exit.u.co == registerNow) {
        StartBrowser(data, poller.pipeRead);
      } else if (exit.u.co == cancel) {
        // The stop is signalled before the join; the other way round, the dialog would hang until
        // the poll ended by itself. A token that arrives in the meantime is dropped.
        poller.stopEvent.Set();
        std::string dropped;
        WaitDevicePoller(poller, dropped);
        cancelled = true;
        return std::string();
      }
      // Runs the main form again after a button's window has closed. If the poll ended while that
      // window was open, the unread byte ends the new run immediately.
      continue;
    }
    if (exit.reason != newtExitStruct::NEWT_EXIT_FDREADY) continue;
    char byte = 0;
    // Takes out the one byte that a poll writes. Left in the pipe, it would report the next poll
    // as finished as soon as that poll had started.
    while (read(poller.pipeRead, &byte, 1) < 0 && errno == EINTR) {
    }
    std::string token;
    // Joins the thread, which makes it possible below to overwrite the device data and use the
    // client from this thread.
    const int status = WaitDevicePoller(poller, token);
    if (status == kPollExpired) {
      // The new data and start time go into the caller's variables, which the information window
      // reads when it is opened next. A refused or failed request throws and ends the dialog.
      data = RequestDeviceAuthorizationData(*poller.client, server);
      start = static_cast<std::uint32_t>(std::time(nullptr));
      StartDevicePoller(poller);
      continue;
    }
    // Makes an empty result stand for every outcome without a token, which is how Register
    // recognises it.
    if (status != kPollTokenReceived) token.clear();
    return token;
  }
}

}  // namespace

char* ConsoleFromUtf8(const std::string& text) {
  Common::UString wide;
  Utf8ToUtf16(wide, text.c_str(), text.size());
  return ToConsoleText(wide);
}

OAuth2Error::~OAuth2Error() = default;

DevicePoller::DevicePoller() { stopEvent.Init(false, false); }

DevicePoller::~DevicePoller() {
  // A poll still running is between two requests or in one; either way it
  // ends at the next wait.
  stopEvent.Set();
  std::string dropped;
  // The join has to come before the descriptors are closed, because the thread's last act is a
  // write to the pipe. Without a thread the call returns at once, so the destructor also works for
  // a poller that was never started.
  WaitDevicePoller(*this, dropped);
  if (pipeRead >= 0) SafeClose(pipeRead);
  if (pipeWrite >= 0) SafeClose(pipeWrite);
  stopEvent.Destroy();
}

bool DevicePoller::OpenPipe() {
  int ends[2];
  // Close-on-exec keeps both ends out of programs that the installer starts while the dialog is
  // open, such as the browser. On failure the two members keep their former values.
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  pipeRead = ends[0];
  pipeWrite = ends[1];
  return true;
}

// Needs a poller without a running thread, with its client, data and pipe set; WaitDevicePoller
// brings it back to that state. The thread keeps the poller's address, so the object must stay in
// place until the join.
int StartDevicePoller(DevicePoller& poller) {
  // Reset here, before the thread exists: a Cancel between the start and
  // the thread's first wait must not be lost.
  poller.stopEvent.Reset();
  poller.thread = std::make_unique<Common::Thread>(DevicePollerThread, &poller);
  return poller.pipeRead;
}

int WaitDevicePoller(DevicePoller& poller, std::string& token) {
  // Results are read only after the join, when the thread can no longer change them. Without a
  // thread the call just returns the stored results, so calling it again does no harm.
  if (poller.thread) {
    poller.thread->Join();
    poller.thread.reset();
  }
  token = poller.accessToken;
  return poller.pollStatus;
}

std::string FormatRegistrationCode(const std::string& userCode, std::uint32_t start, std::uint32_t lifetime,
                                   std::uint32_t now) {
  // Unsigned arithmetic covers a clock set back: start 1000 and now 990 wrap to a huge elapsed
  // time, which shows as zero left. With start 1000, lifetime 1800 and now 1060, elapsed is 60 and
  // 1740 seconds remain, shown as 00:29:00. From 2800 on the display stays at 00:00:00.
  const std::uint32_t elapsed = now - start;
  std::uint32_t left = 0;
  if (elapsed < lifetime) left = start + lifetime - now;
  char time[40];
  std::snprintf(time, sizeof time, "%02u:%02u:%02u", left / 3600, left / 60 % 60, left % 60);
  return userCode + " " + FormatWithStringAndNumber(Utf8Message(MSG_OAUTH_EXPIRES), time, 0);
}

std::string FormatRegistrationCode(const std::string& userCode, std::uint32_t start, std::uint32_t lifetime) {
  return FormatRegistrationCode(userCode, start, lifetime, static_cast<std::uint32_t>(std::time(nullptr)));
}

std::string MaskReplyForLog(const std::string& body) {
  if (body.empty()) return body;
  Json::Value root = ParseJsonReply(body);
  // A body that does not parse cannot be masked by member names, so the log gets only its length,
  // such as "<12 bytes that are not JSON>".
  if (root.isNull()) return "<" + std::to_string(body.size()) + " bytes that are not JSON>";
  MaskSecrets(root);
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "   ";
  return Json::writeString(builder, root);
}

void LogHttpReply(const HttpReply& reply) {
  LogInfo("Reply code: %u\nBody:\n%s\n", reply.statusCode, MaskReplyForLog(reply.body).c_str());
}

std::string MakeBcAddress(const std::string& address) {
  if (address.empty()) return address;
  return address + (address.back() == '/' ? "" : "/") + "bc";
}

DeviceAuthorizationData RequestDeviceAuthorizationData(ServerApiClient& client, const Http::ServerAddress& server) {
  const Common::UString host = GetHostNameUtf16();
  LogInfo("Requesting device authorization data with displayname <%s>", Utf16ToUtf8String(host.c_str()).c_str());
  DeviceAuthorizationData data;
  HttpReply reply;
  try {
    reply = GetDeviceAuthorizationData(client, kOAuth2ClientId, kOAuth2Scope, host, data);
  } catch (const Common::Error& error) {
    LogInfo("Error was thrown from GetDeviceAuthorizationData:\n%s", ErrorToUtf8String(error).c_str());
    // A request that brought no reply ends in a FatalError whose text is ready for the user.
    // Register catches it through the base class Error, together with the OAuth2Error for refused
    // requests.
    FatalError failure;
    if (error.GetCode() == Http::HTTP_ERROR_TRANSFER) {
      Common::UString address;
      Utf8ToUtf16(address, server.address.c_str(), server.address.size());
      // Only a transfer error names the address and port; other errors give their code alone.
      const std::string connection = FormatWithUtf16AndNumber(Utf8Message(MSG_CRED_CANNOT_CONNECT_PORT),
                                                              address.c_str(), ShownPort(error, server.address));
      failure.Format("%s %s", Utf8Message(MSG_CRED_CANNOT_CONNECT_ACCOUNT).c_str(), connection.c_str());
    } else {
      failure.Format("%s", FormatWithNumber(Utf8Message(MSG_CRED_UNEXPECTED_ERROR), error.GetCode()).c_str());
    }
    throw failure;
  }
  // Logged before the status is judged, so the body of a refusal is in the log too.
  LogHttpReply(reply);
  if (reply.statusCode < 200 || reply.statusCode > 299) {
    // Carries the HTTP status as its code. The data is returned only for replies from 200 to 299.
    OAuth2Error refused(static_cast<std::int32_t>(reply.statusCode));
    refused.Format(
        "%s", FormatWithStringAndNumber(Utf8Message(MSG_OAUTH_CONNECT_FAILED), server.address.c_str(), reply.statusCode)
                  .c_str());
    throw refused;
  }
  // The device code is replaced by the mask because the poll uses it to obtain the token.
  LogInfo("Got device authorization data: dev:<%s>, user:<%s>, verUri:<%s>, verUriComplete:<%s>, exp:<%u>, int:<%u>",
          kSecretMaskStars, data.userCode.c_str(), data.verificationUri.c_str(), data.verificationUriComplete.c_str(),
          data.expiresIn, data.interval);
  return data;
}

std::string MakeBrowserCommand(const std::string& xdgOpen, const std::string& uri, const char* sudoUser,
                               unsigned effectiveUid, std::string& refusal) {
  refusal.clear();
  if (uri.rfind("https://", 0) != 0) {
    refusal = "the registration link is not an https:// address";
    return std::string();
  }
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and count
  // as control characters.
  for (unsigned char c : uri) {
    if (c <= 0x20 || c == 0x7F) {
      refusal = "the registration link holds blanks or control characters";
      return std::string();
    }
  }
  std::string command;
  // Under sudo the browser is started as the account that called sudo. Without SUDO_USER the
  // command gets no prefix and runs as the current user, unless that is root.
  if (sudoUser != nullptr && *sudoUser != '\0') {
    const struct passwd* account = getpwnam(sudoUser);
    if (account == nullptr) {
      refusal = "SUDO_USER names no account";
      return std::string();
    }
    // Tests the user id and not the name, so another account name that also has id 0 is refused as
    // well.
    if (account->pw_uid == 0) {
      refusal = "the browser would run as root";
      return std::string();
    }
    command = "sudo -i -u " + ShellQuote(sudoUser) + " ";
  } else if (effectiveUid == 0) {
    refusal = "the browser would run as root (SUDO_USER is not set)";
    return std::string();
  }
  return command + ShellQuote(xdgOpen) + " " + ShellQuote(uri) + " </dev/null >/dev/null 2>&1 &";
}

bool RegisterMspOauth2Helper::Register() {
  LogInfo("Running registration using OAuth2 device flow");
  // The grant needs a person at the dialog, so text mode is refused before any request is sent.
  if (!TextUiActive) {
    InternalError error("register_helper_oauth2", __LINE__);
    error.Format("%s", GetMessageText(MSG_OAUTH_UNATTENDED));
    throw error;
  }
  LogInfo("Registration server url:<%s> port:<%u>", m_address.c_str(), m_port);
  // This address serves the device grant only; the tool run at the end still gets m_address.
  const std::string bc = MakeBcAddress(m_address);
  LogInfo("BC url:<%s> port:<%u>", bc.c_str(), m_port);
  // A port in the address is libcurl's to use; the helper's would override it.
  const Http::ServerAddress server{bc, Vesk::ExplicitPort(bc) != 0 ? 0 : static_cast<std::int32_t>(m_port)};
  ServerApiClient client;
  DeviceAuthorizationData data;
  CreateRegistrationTransport(client, server, nullptr, RegistrationTransportParams{2, "", ""});
  std::uint32_t start = 0;
  try {
    data = RequestDeviceAuthorizationData(client, server);
  } catch (const Error& error) {
    // OAuth2Error or FatalError; Format has logged the text already.
    ShowFatalError("%s", error.descr != nullptr ? error.descr : "");
    return false;
  }
  // Taken after the reply has arrived, so the shown time counts from the receipt of the code and
  // not from the start of the request.
  start = static_cast<std::uint32_t>(std::time(nullptr));
  // Declared after the client and the data, so it is destroyed before them. Its destructor joins
  // the thread, which uses both, on every return and exception from here on.
  DevicePoller poller;
  poller.client = &client;
  poller.data = &data;
  if (!poller.OpenPipe()) {
    LogError("Device poller failed to create notifications pipe, errno:%d", errno);
    throw FatalError();
  }
  StartDevicePoller(poller);
  bool cancelled = false;
  std::string token;
  try {
    token = RunDeviceGrantDialog(poller, data, start, server, cancelled);
  } catch (const Error& error) {  // a refused or failed request for a new code
    ShowFatalError("%s", error.descr != nullptr ? error.descr : "");
    return false;
  }
  // Cancelling and failing both leave the token empty; the flag only keeps the two apart in the
  // log.
  if (cancelled) {
    LogInfo("Registration was cancelled by user");
    return false;
  }
  if (token.empty()) {
    LogInfo("Failed to acquire token");
    return false;
  }
  LogInfo("Token acquired, starting actual registration");
  // The base class takes the token from this member and the tenant, if one was given, from
  // Prepare; it also prints the success line or shows the tool's error.
  m_token = token;
  return RegisterMspWithTokenHelper::Register();
}

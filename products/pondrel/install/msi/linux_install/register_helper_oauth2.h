#pragma once
// The OAuth2 device-grant registration: the poller thread that waits for the
// user's approval, its hand-over to the dialog, and the texts and commands
// the dialog builds.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "core/common/event.h"
#include "core/common/thread.h"
#include "enterprise/tools/register_agent/registration_rest_api/server_api.h"
#include "products/pondrel/install/msi/linux_install/error.h"

// The authorization server refused the device-authorization request.
class OAuth2Error : public Error {
 public:
  explicit OAuth2Error(std::int32_t httpStatus) : status(httpStatus) {}
  ~OAuth2Error() override;

  std::int32_t status;
};

// Shared by the dialog and its poller thread; the dialog reads the results
// only after it has read the pipe's byte and joined the thread.
struct DevicePoller {
  DevicePoller();
  // Stops and joins a thread still running, closes the pipe.
  ~DevicePoller();
  DevicePoller(const DevicePoller&) = delete;
  DevicePoller& operator=(const DevicePoller&) = delete;
  // False with errno when the pipe cannot be made.
  bool OpenPipe();

  ServerApiClient* client = nullptr;
  const DeviceAuthorizationData* data = nullptr;
  Common::Event stopEvent;  // auto-reset
  std::unique_ptr<Common::Thread> thread;
  std::uint32_t replyStatusCode = 200;
  std::string replyBody;
  int pollStatus = kPollFailed;
  std::string accessToken;
  int pipeRead = -1;
  int pipeWrite = -1;
};

// Starts one poll; returns the pipe's read end, which gets one byte when the
// poll has ended.
int StartDevicePoller(DevicePoller& poller);
// Joins the poll (when one runs) and returns its status and token.
int WaitDevicePoller(DevicePoller& poller, std::string& token);

// "<user code> (expires in HH:MM:SS)"; zeros once the lifetime has passed,
// and while the clock is behind the start.
std::string FormatRegistrationCode(const std::string& userCode, std::uint32_t start, std::uint32_t lifetime,
                                   std::uint32_t now);
std::string FormatRegistrationCode(const std::string& userCode, std::uint32_t start, std::uint32_t lifetime);

// A reply body as the log may show it: JSON read from what it means (its
// comments left out) and written again with every token and device code
// replaced by the fixed mask (styled, indented by three blanks); a body that
// does not parse shows only its length.
std::string MaskReplyForLog(const std::string& body);
// "Reply code: %u\nBody:\n%s\n" with the masked body, at info level.
void LogHttpReply(const HttpReply& reply);

// The registration address with "/bc" appended; empty stays empty.
std::string MakeBcAddress(const std::string& address);

// The device and user codes from the authorization server, logged with the
// device code masked. A refusal throws OAuth2Error, a transfer failure
// FatalError, each with the text the user is shown.
DeviceAuthorizationData RequestDeviceAuthorizationData(ServerApiClient& client, const Http::ServerAddress& server);

// The shell line that opens `uri` in the user's browser, in the background
// with its streams on the null device. Empty, with the reason in `refusal`,
// when the URI is not a plain "https://" address or the browser would run
// as root: the user comes from SUDO_USER (an account other than root), or
// is the installer's own when that is not root.
std::string MakeBrowserCommand(const std::string& xdgOpen, const std::string& uri, const char* sudoUser,
                               unsigned effectiveUid, std::string& refusal);

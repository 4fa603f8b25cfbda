// What a failed registration shows, the transport option and the choice of
// the registration way; nothing here runs a program.
#include <gtest/gtest.h>

#include "enterprise/tools/register_agent/registration_rest_api/server_api.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/register_helper.h"
#include "tests/products/pondrel/install/msi/linux_install/log_capture.h"

namespace {

// Header for the exit codes without a text of their own, such as 1, 4 and 6 in the table.
const char kDefault[] = "Failed to register the agent on the management server.";
// Contains the server address that the tests pass in, so the wording also proves that the address
// is filled in.
const char kServer[] =
    "The registration failed due to a problem on the Management Server.\nEither the Qirel Davidoviza service on this "
    "machine could not access the Management Server on https://m.example or the server returned an error "
    "response.\nPlease make sure that the Management Server is accessible through the network and try again.";
// The port 7001 appears twice and comes from the last argument of DescribeRegistrationError.
const char kZqs[] =
    "The registration failed because the 'Zqs Service' could not be reached on localhost:7001.\nEither the service "
    "is not started or cannot be reached on this address.\n\nPlease make sure that the Zqs service is started; make "
    "sure that 'localhost' resolves to 127.0.0.1 in /etc/hosts and is accessible on port 7001 and retry the "
    "registration.";
// Shown as details under the default header for exit code 4, whatever the tool printed.
const char kRefused[] =
    "Failed to register the agent on the management server because the specified credentials or registration "
    "token are incorrect.";

// The exit code picks the header, and for codes 3 and 5 the output is read as "status;JSON".
// Status 500 suppresses the details, while 404 lets them through. An error_description is used if
// it is text or a boolean. Under "origin", the deepest usable text wins: with "top", "mid" and an
// empty innermost text the result is "mid". Unusable shapes give empty details and no exception.
TEST(RegistrationError, HeaderAndDetailsTable) {
  // Arrays nested 2000 deep. Such a reply must come back as empty details and must not bring the
  // caller down.
  const std::string deep = std::string(2000, '[') + std::string(2000, ']');
  const struct {
    std::uint32_t code;
    std::string output;
    std::string header;
    std::string details;
  } cases[] = {
      {1, "tool said no", kDefault, "tool said no"},
      {2, "no zqs", kZqs, "no zqs"},
      {3, "500;{\"error_description\":\"x\"}", kServer, ""},
      {3, "404;{\"error_description\":\"x\"}", kServer, "x"},
      {5, "404;{\"error_description\":\"x\"}", kServer, "x"},
      {3, "404;not json", kServer, ""},
      {3, "404;\"a string\"", kServer, "\"a string\""},
      {3, "404;[1,2]", kServer, "[1,2]"},
      {3, "404;42", kServer, "42"},
      {3, "404;true", kServer, "true"},
      {3, "{\"error_description\":\"no status\"}", kServer, "no status"},  // no ";": status 0
      {3, "404;{\"error_description\":true}", kServer, "true"},
      {3, "404;{\"error_description\":{\"a\":1}}", kServer, ""},
      {3, "404;{\"error_description\":[1]}", kServer, ""},
      {3, "404;{\"error_description\":7}", kServer, ""},
      {3, "404;{\"origin\":{\"text\":\"top\",\"suberror\":{\"text\":\"mid\",\"suberror\":{\"text\":\"\"}}}}", kServer,
       "mid"},
      {3, "404;{\"origin\":{\"text\":\"top\",\"suberror\":{\"text\":[1]}}}", kServer, "top"},
      {3, "404;{\"origin\":{\"text\":{\"o\":1}}}", kServer, ""},
      {3, "404;{\"origin\":[1,2]}", kServer, ""},
      {3, "404;{\"origin\":null}", kServer, ""},
      {3, "404;{\"origin\":{\"suberror\":5,\"text\":\"t\"}}", kServer, "t"},
      {3, "404;" + deep, kServer, ""},
      {4, "whatever", kDefault, kRefused},
      {6, "whatever", kDefault, ""},
      {4294967295u, "", kDefault, ""},
  };
  for (const auto& c : cases) {
    const RegistrationErrorText text = DescribeRegistrationError("https://m.example", c.code, c.output, 7001);
    EXPECT_EQ(text.header, c.header) << c.code << " " << c.output;
    EXPECT_EQ(text.details, c.details) << c.code << " " << c.output;
  }
}

// Exit code 0 is success, so even a reply that could be parsed produces neither output nor a log
// entry.
TEST(RegistrationError, ExitZeroShowsAndLogsNothing) {
  LogCapture log;
  testing::internal::CaptureStdout();
  RegisterMspWithTokenHelper().ShowRegistrationError("a", 0, "404;{}");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(log.Text(), "");
}

// Header and details reach the user on lines of their own, and the log gets the same two texts
// under its own labels.
TEST(RegistrationError, ShownAndLoggedInTextMode) {
  LogCapture log;
  testing::internal::CaptureStdout();
  RegisterMspWithTokenHelper().ShowRegistrationError("https://m.example", 4, "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(kDefault) + "\n" + kRefused + "\n");
  EXPECT_NE(log.Text().find(std::string("Showing registration error message with header:\n") + kDefault +
                            "\ndetails:\n" + kRefused),
            std::string::npos)
      << log.Text();
}

TEST(RegistrationError, FindDeepestSuberror) {
  const Json::Value value =
      ParseJsonReply(R"({"text":"a","suberror":{"text":"","suberror":{"text":"c","suberror":null}}})");
  // The descent goes by the nesting and not by the texts: it passes the level with the empty text
  // and stops at "c", whose suberror is null. A value that is no object comes back unchanged.
  EXPECT_EQ(FindDeepestSuberror(value)["text"].asString(), "c");
  EXPECT_EQ(FindDeepestSuberror(ParseJsonReply("[1]")), ParseJsonReply("[1]"));
}

// A pinned key takes precedence over the transport name. It is quoted for the shell, where a
// single quote becomes '\''. Transport names are matched exactly, so upper case gives no option,
// just as plain "https" does.
TEST(RegistrationTransport, OptionForms) {
  const struct {
    const char* transport;
    const char* key;
    std::string option;
  } cases[] = {
      {nullptr, "sha256//a'b", "--pinnedpubkey 'sha256//a'\\''b'"},
      {"https-ca-bundle", "k", "--pinnedpubkey 'k'"},
      {"https-ca-system", nullptr, "--ca-sys"},
      {"https-ca-bundle", nullptr, "--ca-bundle"},
      {"https", nullptr, ""},
      {"HTTPS-CA-SYSTEM", nullptr, ""},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeRegistrationToolTransportOption(c.transport, c.key), c.option);
}

// A token wins over everything else. OAuth2 needs both the flag and a vesk address; with just one
// of the two the choice falls to credentials.
TEST(RegistrationHelper, ChoiceTable) {
  char token[] = "t";
  char vesk[] = "https://m.example";
  const struct {
    char* token;
    char* vesk;
    int oauth2;
    const char* kind;
  } cases[] = {
      {token, vesk, 1, "token"},         {token, nullptr, 0, "token"},
      {nullptr, vesk, 1, "oauth2"},      {nullptr, nullptr, 1, "credentials"},
      {nullptr, vesk, 0, "credentials"},
  };
  // The options are global and will point at this function's local arrays. The loop uses EXPECT
  // checks, which do not return early, so the restoring lines at the end are reached after a
  // mismatch too.
  const InstallerOptions saved = TheInstallerOptions;
  const int savedOAuth2 = UseOAuth2Registration;
  for (const auto& c : cases) {
    TheInstallerOptions.token = c.token;
    TheInstallerOptions.vesk = c.vesk;
    UseOAuth2Registration = c.oauth2;
    if (std::string(c.kind) == "credentials") {
      // Its construction extracts "cert_bundle.pem", which this program's
      // archive lacks: the failure leaves CreateRegisterHelper (the
      // registration probe, with an archive, makes one).
      EXPECT_THROW(CreateRegisterHelper(), Common::Error);
      continue;
    }
    std::unique_ptr<RegisterHelper> helper = CreateRegisterHelper();
    const char* kind = dynamic_cast<RegisterMspOauth2Helper*>(helper.get())      ? "oauth2"
                       : dynamic_cast<RegisterMspWithTokenHelper*>(helper.get()) ? "token"
                                                                                 : "credentials";
    EXPECT_STREQ(kind, c.kind);
    if (std::string(kind) != "credentials") {
      // A token helper's role initialisation does nothing, whatever is given.
      helper->SetRegistrationRequired(false);
      EXPECT_FALSE(helper->InitPelloqRole());
    }
  }
  TheInstallerOptions = saved;
  UseOAuth2Registration = savedOAuth2;
}

// This helper cannot register locally, and a call is reported as an InternalError that names its
// source without a file extension.
TEST(RegistrationHelper, LocalRegistrationIsAnInternalError) {
  try {
    RegisterMspWithTokenHelper().RegisterLocally();
    FAIL();
  } catch (const InternalError& error) {
    EXPECT_STREQ(error.file, "register_helper_oauth2");
    EXPECT_NE(std::string(error.descr).find("Local registration on Vesk is impossible"), std::string::npos);
  }
}

}  // namespace

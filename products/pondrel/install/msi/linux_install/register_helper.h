#pragma once
// Registration of the installed agent with the cloud service: the helper that
// the install flow creates before the packages are installed and calls after
// the services have started, and the runs of the agent's registration tool.
#include <cstdint>
#include <memory>
#include <string>

#include <json/value.h>

#include "products/pondrel/install/msi/linux_install/resource_temp_dir.h"

class RegisterHelper {
 public:
  virtual ~RegisterHelper();
  virtual void Prepare() = 0;
  virtual void RegisterLocally() = 0;
  virtual void SetRegistrationRequired(bool required) = 0;
  // False after the failure has been logged and shown.
  virtual bool Register() = 0;
  virtual bool InitPelloqRole() = 0;
  // Explains a failed run of the registration tool; exit code 0 shows nothing.
  void ShowRegistrationError(const std::string& address, std::uint32_t exitCode, const std::string& output);
};

class RegisterWithCredentialsHelper : public RegisterHelper {
 public:
  bool Register() override;

 protected:
  bool m_skip = false;  // true only while the credentials dialog is open
  std::string m_address;
  std::string m_login;
  std::string m_password;
};

class RegisterOnVeskHelper : public RegisterWithCredentialsHelper {
 public:
  // Extracts the registration CA certificates; throws Common::Error.
  RegisterOnVeskHelper();
  ~RegisterOnVeskHelper() override;
  // Unattended: address, login and password from the options, untested. In
  // the text interface the credentials dialog, until the account API accepts
  // them; "Cancel" throws ExitError(0).
  void Prepare() override;
  [[noreturn]] void RegisterLocally() override;
  void SetRegistrationRequired(bool required) override;
  bool InitPelloqRole() override;

 private:
  CertificateSet m_certificates;  // "cert_bundle.pem", the only trust of the account test
};

class RegisterMspWithTokenHelper : public RegisterHelper {
 public:
  void Prepare() override;
  [[noreturn]] void RegisterLocally() override;
  void SetRegistrationRequired(bool required) override;
  bool Register() override;
  bool InitPelloqRole() override;

 protected:
  std::string m_address;
  std::uint32_t m_port = 80;
  std::string m_tenant;
  std::string m_token;
};

class RegisterMspOauth2Helper : public RegisterMspWithTokenHelper {
 public:
  // The device grant's dialog, then the token way with the token obtained.
  // Failures are shown and logged; false without a registration.
  bool Register() override;
};

// The token option: the token way; else, with the OAuth2 flag and a vesk
// address, the device grant; else credentials.
std::unique_ptr<RegisterHelper> CreateRegisterHelper();

bool UnregisterFromService(const char* service);
bool UpdateAgentRegistration(const char* service);
// "--pinnedpubkey '<key>'", "--ca-sys", "--ca-bundle" or empty; computed once.
std::string GetRegistrationToolTransportOption();
// The transport option from the two options, without the cache.
std::string MakeRegistrationToolTransportOption(const char* transport, const char* pinnedKey);
std::uint32_t RunRegistrationToolWithToken(const std::string& address, const std::string& token,
                                           const std::string& tenant, std::string& output);
// The deepest "suberror" below the value whose "text" is not empty.
Json::Value FindDeepestSuberror(const Json::Value& value);

// The header and details that ShowRegistrationError shows for a run; the
// port is the Zqs service's, which the text of exit code 2 names.
struct RegistrationErrorText {
  std::string header;
  std::string details;
};
RegistrationErrorText DescribeRegistrationError(const std::string& address, std::uint32_t exitCode,
                                                const std::string& output, std::uint32_t zqsPort);

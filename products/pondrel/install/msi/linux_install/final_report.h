#pragma once
// The report that ends an install run: a congratulation, or the problems the
// status word records with a pointer to the product's instructions, then the
// firewall and other-agent warnings and the Secure Boot notice.
#include <string>

#include "products/pondrel/install/msi/linux_install/install_status.h"

// SecureBootState values the report reads and sets.
enum SecureBootReportState : int {
  kSecureBootNoHeadersPackage = 1,
  kSecureBootRootPasswordEnrolment = 4,
  kSecureBootPasswordEnrolment = 5,
  kSecureBootRestartChosen = 6,
  kSecureBootNoticeGiven = 7,
};

struct FinalReportInput {
  int status = -1;             // InstallStatus
  bool firewall = false;       // a firewall was found once the agent started
  bool otherAgent = false;     // another backup agent was found
  int secureBootState = 0;     // SecureBootState
  std::string productDir;      // GetProductDir()
  std::string headersPackage;  // kernel_headers_package_name()
  std::string enrolmentPassword;
};

// The report's text without the Secure Boot notice, in the console's
// character set.
std::string FinalReportText(const FinalReportInput& input);

// Shows the report: the "Installation Completed" dialog while the text
// interface is active, else the text and the notice printed on standard
// output. Returns the new SecureBootState (6 when "Restart" was chosen, 7
// when an enrolment notice was given without it).
int ShowFinalReport(const FinalReportInput& input);

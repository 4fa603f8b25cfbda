// The report that ends an install run, as printed without the text interface.
#include "products/pondrel/install/msi/linux_install/final_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

const char kCongratulations[] =
    "Congratulations!\nQirel Davidoviza Rodiz has been successfully installed in the system.\n";
const char kHeader[] =
    "Installation of the Qirel Davidoviza Rodiz packages has finished.\nThe following problems occurred:\n";
const char kSee[] = "See '/usr/lib/Zorvani/Morvantide/HOWTO.INSTALL' for further instructions.\n";
const char kFirewall[] =
    "\nWarning: A firewall has been detected in the system.\nPlease configure the firewall to allow "
    "connections\nto Qirel Davidoviza Rodiz.\n";
const char kOtherAgent[] =
    "\nWarning: An R1Soft backup agent has been detected in the system.\nThe system may work incorrectly if Qirel "
    "Davidoviza Rodiz and this agent run concurrently.\n";
const char kRegistration[] =
    "Failed to register the installed agent on the management server. Register the agent manually later.\n";

FinalReportInput Input(int status, bool firewall = false, bool otherAgent = false) {
  FinalReportInput input;
  input.status = status;
  input.firewall = firewall;
  input.otherAgent = otherAgent;
  input.productDir = "/usr/lib/Zorvani/Morvantide";
  input.headersPackage = "kernel-devel-3.10.0";
  input.enrolmentPassword = "kwadlep";
  return input;
}

// What ShowFinalReport prints on standard output, and the state it returns.
std::pair<std::string, int> Printed(const FinalReportInput& input) {
  fflush(stdout);
  FILE* capture = tmpfile();
  int saved = dup(1);
  dup2(fileno(capture), 1);
  int state = ShowFinalReport(input);
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string text;
  rewind(capture);
  char block[4096];
  size_t got;
  while ((got = fread(block, 1, sizeof block, capture)) > 0) text.append(block, got);
  fclose(capture);
  return {text, state};
}

}  // namespace

TEST(FinalReportText, ListsEachClearBitInTheReportOrder) {
  struct Case {
    int status;
    bool firewall, otherAgent;
    std::string expected;
  } cases[] = {
      {-1, false, false, kCongratulations},
      {-1, true, false, std::string(kCongratulations) + kFirewall},
      {-1, true, true, std::string(kCongratulations) + kFirewall + kOtherAgent},
      {~0x40, false, false, std::string(kHeader) + kRegistration + kSee},
      // A failed agent service: no warnings, whatever the flags say.
      {~0x1, true, true, std::string(kHeader) + "- failed to start service 'zorvani_agent'.\n" + kSee},
      // Every problem the word records has its line.
      {~0x80, false, false, std::string(kHeader) + "- failed to start service 'zorvani_storageserver'.\n" + kSee},
      {~0x8000, false, false, std::string(kHeader) + "- failed to start service 'zorvani_schedule'.\n" + kSee},
      {~0x10000, false, false, std::string(kHeader) + "- the setup did not complete.\n" + kSee},
      {~(0x1 | 0x4000 | 0x10 | 0x20 | 0x2 | 0x4 | 0x8 | 0x40 | 0x400), false, false,
       std::string(kHeader) + "- failed to start service 'zorvani_agent'.\n" + "- failed to start service 'ostrel'.\n" +
           "- failed to start service 'zorvani_zqs'.\n" + "- failed to start service 'zorvani_ulk'.\n" +
           "- failed to build the Trelmod kernel module. Operations with disk-level backups will not be available.\n" +
           "- failed to load the Trelmod kernel module.\n" + "- failed to sign the Trelmod kernel module.\n" +
           kRegistration +
           "- the current version of Parallels Cloud Server is not supported. Operations with virtual machines and "
           "containers will not be available.\n" +
           kSee},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FinalReportText(Input(c.status, c.firewall, c.otherAgent)), c.expected) << std::hex << c.status;
  }
}

TEST(ShowFinalReport, PrintsTheSecureBootNoticeAndNeverOffersARestart) {
  const std::string enrolment =
      "\nWarning: The secure boot mode has been detected on the system.\nTo complete the installation, restart the "
      "machine and follow the instructions for enrolling the MOK (Machine Owner Key).\n";
  struct Case {
    int state;
    std::string tail;
    int after;
  } cases[] = {
      {0, "", 0},
      {5, enrolment + "(You will be asked to enter a password. The password is: 'kwadlep'.)\n", 7},
      {4, enrolment + "(You will be asked to enter the root password.)\n", 7},
      {1,
       "\nWarning: The secure boot mode has been detected on the system.\nThere is no package "
       "'kernel-devel-3.10.0', which is required for signing the Trelmod kernel module.\nPlease download the "
       "package manually and restart installation.\n",
       1},
      {3, "", 3},
  };
  for (const Case& c : cases) {
    FinalReportInput input = Input(-1);
    input.secureBootState = c.state;
    auto [text, state] = Printed(input);
    EXPECT_EQ(text, std::string(kCongratulations) + c.tail + "\n") << c.state;
    EXPECT_EQ(state, c.after) << c.state;
  }
}

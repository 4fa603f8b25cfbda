/*
 * Builds the text that closes an install run and shows it. FinalReportText turns the status word
 * into a congratulation or a list of problems; ShowFinalReport passes that text to a newt dialog
 * or to standard output and adds the Secure Boot notice on the way. A set bit in the status word
 * means that step is fine, so it is a clear bit that produces a problem line. Both ways of showing
 * the report return the new Secure Boot state and leave the input as it was.
 */
#include "products/pondrel/install/msi/linux_install/final_report.h"

#include <newt.h>

#include <cstdio>
#include <vector>

#include "core/common/number_text.h"
#include "core/common/resource/message_table.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/newt.h"

namespace {

std::string Text(MessageId id) { return ConsoleText(GetMessageText(id), 0); }

std::string Text(MessageId id, const std::string& argument) {
  return SubstituteArgs(Text(id), std::vector<std::string>{argument});
}

// The problem lines in the order the report lists them.
struct ProblemLine {
  // The line is printed when this bit is clear in the status word.
  int bit;
  MessageId message;
  const char* service;  // the "{0}" of a service line, else null
};

const ProblemLine kProblemLines[] = {
    {kStatusAgentService, MSG_REPORT_SERVICE_FAILED, "zorvani_agent"},
    {kStatusOstrelService, MSG_REPORT_SERVICE_FAILED, "ostrel"},
    {kStatusZqsService, MSG_REPORT_SERVICE_FAILED, "zorvani_zqs"},
    {kStatusUlkService, MSG_REPORT_SERVICE_FAILED, "zorvani_ulk"},
    {kStatusSchedulerService, MSG_REPORT_SERVICE_FAILED, "zorvani_schedule"},
    {kStatusStorageNodeService, MSG_REPORT_SERVICE_FAILED, "zorvani_storageserver"},
    {kStatusModuleBuilt, MSG_REPORT_MODULE_NOT_BUILT, nullptr},
    {kStatusModuleLoaded, MSG_REPORT_MODULE_NOT_LOADED, nullptr},
    {kStatusModuleSigned, MSG_REPORT_MODULE_NOT_SIGNED, nullptr},
    {kStatusRegistered, MSG_REPORT_NOT_REGISTERED, nullptr},
    {kStatusSdkSupported, MSG_REPORT_SDK_OUTDATED, nullptr},
    {kStatusRunCompleted, MSG_REPORT_RUN_FAILED, nullptr},
};

// The notice for an enrolment waiting at the next boot, or for the missing
// headers package; empty for any other state.
std::string SecureBootNotice(const FinalReportInput& input, bool warningPrefix) {
  // States 6 and 7, set once a notice has been given, fall to the default, so the notice is not
  // repeated for them. The root password text takes no argument, while the other two fill their
  // placeholder.
  switch (input.secureBootState) {
    case kSecureBootRootPasswordEnrolment:
      return Text(warningPrefix ? MSG_REPORT_WARN_ENROL_ROOT_PASSWORD : MSG_REPORT_ENROL_ROOT_PASSWORD);
    case kSecureBootPasswordEnrolment:
      return Text(warningPrefix ? MSG_REPORT_WARN_ENROL_PASSWORD : MSG_REPORT_ENROL_PASSWORD, input.enrolmentPassword);
    case kSecureBootNoHeadersPackage:
      return Text(warningPrefix ? MSG_REPORT_WARN_NO_HEADERS_PACKAGE : MSG_REPORT_NO_HEADERS_PACKAGE,
                  input.headersPackage);
    default: return {};
  }
}

// The headers package notice does not count, because no enrolment waits for the next boot in that
// state.
bool OffersRestart(int state) {
  return state == kSecureBootRootPasswordEnrolment || state == kSecureBootPasswordEnrolment;
}

int ShowReportDialog(const FinalReportInput& input, const std::string& report) {
  std::string notice = SecureBootNotice(input, false);
  // The notice gets a window of its own before the report, so the report text in the dialog leaves
  // it out.
  if (!notice.empty()) ShowWarning(notice.c_str(), Text(MSG_REPORT_OK).c_str());
  bool restartOffered = OffersRestart(input.secureBootState);
  int cols = 0;
  int rows = 0;
  newtGetScreenSize(&cols, &rows);
  // The multiplication has to come before the division, since 60 / 80 alone is 0 in integers. An
  // 80 by 24 screen gives 77, 13, 60 and 18.
  newtComponent box = CreateScrollingTextbox(report.c_str(), cols - 3, rows - 11, cols * 60 / 80, rows * 18 / 24);
  newtComponent exitButton = nullptr;
  newtComponent restartButton = nullptr;
  std::string exitLabel = Text(MSG_DLG_EXIT);
  std::string restartLabel = Text(MSG_REPORT_RESTART);
  // Without a pending enrolment no restart button is requested and restartButton stays null, which
  // the checks below rely on.
  newtGrid buttons = CreateButtonBar(&exitButton, restartOffered ? &restartButton : nullptr, exitLabel.c_str(),
                                     restartOffered ? restartLabel.c_str() : nullptr);
  newtGrid grid = newtCreateGrid(1, 3);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, box, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, -1, 0, NEWT_GRID_FLAG_GROWX);
  newtComponent form = newtForm(nullptr, nullptr, 0);
  std::string title = Text(MSG_REPORT_TITLE);
  newtGridWrappedWindow(grid, title.data());
  newtGridAddComponentsToForm(grid, form, 1);
  // The components belong to the form by now, so the grid and its button subgrid, which only
  // served the layout, can go before the form runs.
  newtGridFree(grid, 1);
  newtFormSetCurrent(form, exitButton);
  newtComponent chosen = nullptr;
  for (;;) {
    newtExitStruct exit = {};
    newtFormRun(form, &exit);
    // A screen that reports an error (its terminal is gone) ends as "Exit".
    if (exit.reason == newtExitStruct::NEWT_EXIT_ERROR) break;
    // A newt form also ends on its F12 hot key; such an exit runs the same form again instead of
    // closing the report.
    if (exit.reason != newtExitStruct::NEWT_EXIT_COMPONENT) continue;
    if (exit.u.co == exitButton || (restartButton != nullptr && exit.u.co == restartButton)) {
      chosen = exit.u.co;
      break;
    }
  }
  int state = input.secureBootState;
  // An enrolment state of 4 or 5 becomes 6 after "Restart" and 7 after "Exit" or a screen error,
  // where chosen is still null. Other states are returned unchanged.
  if (restartOffered)
    state = chosen != nullptr && chosen == restartButton ? kSecureBootRestartChosen : kSecureBootNoticeGiven;
  newtFormDestroy(form);
  newtPopWindow();
  return state;
}

}  // namespace

std::string FinalReportText(const FinalReportInput& input) {
  std::string report;
  // The value -1 has every bit set, so no step has a problem to list.
  if (input.status == -1) {
    report = Text(MSG_REPORT_CONGRATULATIONS);
  } else {
    report = Text(MSG_REPORT_PROBLEMS_HEADER);
    for (const ProblemLine& line : kProblemLines) {
      if ((input.status & line.bit) != 0) continue;
      report += line.service != nullptr ? Text(line.message, line.service) : Text(line.message);
    }
    report += Text(MSG_REPORT_SEE_INSTRUCTIONS, input.productDir + "/HOWTO.INSTALL");
  }
  // The warnings matter only once the agent runs.
  if ((input.status & kStatusAgentService) != 0) {
    if (input.firewall) report += "\n" + Text(MSG_REPORT_FIREWALL_WARNING);
    if (input.otherAgent) report += "\n" + Text(MSG_REPORT_OTHER_AGENT_WARNING);
  }
  return report;
}

int ShowFinalReport(const FinalReportInput& input) {
  std::string report = FinalReportText(input);
  if (TextUiActive) return ShowReportDialog(input, report);
  int state = input.secureBootState;
  std::string notice = SecureBootNotice(input, true);
  if (!notice.empty()) {
    report += "\n" + notice;
    // There is no restart button on standard output, so state 4 or 5 becomes 7 here, while the
    // headers package notice leaves state 1 as it is.
    if (OffersRestart(state)) state = kSecureBootNoticeGiven;
  }
  puts(report.c_str());
  return state;
}

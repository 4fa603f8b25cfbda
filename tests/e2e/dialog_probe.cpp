// One dialog on the real newt screen, for tests that drive it through tmux.
// Writes the dialog's answer to the file named by the second argument once
// the screen is finished. Test-only program.
#include <newt.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common/resource/message_table.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/progress_window.h"

namespace {

// Shows the screen and waits for one key. Not newtWaitForKey: it then drops
// whatever arrives within a tenth of a second, so a key sent as soon as the
// probe waits again could be lost.
void WaitForKey() {
  newtRefresh();
  char key = 0;
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
}

std::string Rows(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "row" + std::to_string(i) + (i < count ? "\n" : "");
  return text;
}

int RunCase(const std::string& name) {
  if (name == "two-buttons") return AskUser("Question", "Choose a button.", nullptr, nullptr, "First", "Second", false);
  if (name == "rows7" || name == "rows6") {
    newtComponent box = CreateMessageTextbox(strdup(Rows(name == "rows7" ? 7 : 6).c_str()));
    return MessageBox("Rows", nullptr, nullptr, box, "OK", nullptr, false);
  }
  if (name == "long-text") {
    std::string text;
    for (int i = 1; i <= 40; ++i) text += "Line " + std::to_string(i) + " of the long text.\n";
    return AskWithLongText("Uninstall", text.c_str(), 0, 1);
  }
  if (name == "checkbox") {
    newtComponent checkbox = nullptr;
    newtGrid row = CreateCheckboxRow("Option text", 30, true, &checkbox);
    bool second = AskUserWithGrid("Features", "Pick them.", nullptr, row, "Next", "Back", false, checkbox, nullptr);
    return (second ? 10 : 0) + (newtCheckboxGetValue(checkbox) == '*' ? 1 : 0);
  }
  if (name == "status") {
    ShowStatusWindow(50, 5, nullptr, "%s", "Working on it...");
    WaitForKey();  // the window stays while other work runs
    CloseStatusWindow();
    newtDrawRootText(0, 0, "closed");
    newtRefresh();
    WaitForKey();
    return 0;
  }
  if (name == "console-cut") {
    // A message wider than the screen, cut for a dialog's row (width -2).
    InitTextConverter();
    newtDrawRootText(0, 0, ConsoleText(GetMessageText(MSG_OPT_REG_TRANSPORT), -2));
    newtRefresh();
    WaitForKey();
    return 0;
  }
  if (name == "float-arguments") {
    // A variadic call with floating-point arguments: the first goes through
    // the resolving stub, the second straight to the bound address.
    char title[] = "Values";
    char button[] = "OK";
    char format[] = "first %.2f and %d, then %.1f";
    newtWinMessage(title, button, format, 2.5, 7, -0.5);
    newtWinMessage(title, button, format, 3.25, 8, 1.5);
    return 0;
  }
  if (name == "progress") {
    // Each key moves on: 40, then 150 (shown as 100), then 40 again.
    std::unique_ptr<ProgressWindow> window = ProgressWindow::Create("Building modules", "Compiling the module.");
    WaitForKey();
    for (int percent : {40, 150, 40}) {
      window->SetPercent(percent);
      WaitForKey();
    }
    window->Close();
    return static_cast<int>(window->Percent());
  }
  if (name == "rpm-progress") {
    std::unique_ptr<rpmProgress> sink = CreateRealRpmProgress("Installing packages", 400);
    sink->StartPackage(100, "agent-core", "The core services of the agent");
    sink->Progress(50, 100);
    WaitForKey();
    sink->StartPackage(300, "agent-tools", "Tools");
    sink->Progress(0, 0);
    WaitForKey();
    return 0;
  }
  if (name == "status-progress") {
    std::unique_ptr<rpmProgress> sink = CreateStatusRpmProgress("Removing packages");
    sink->StartPackage(1, "old-agent-one", nullptr);
    WaitForKey();
    sink->StartPackage(1, "old-agent-two", nullptr);
    WaitForKey();
    sink.reset();
    newtDrawRootText(0, 0, "closed");
    newtRefresh();
    WaitForKey();
    return 0;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  setlocale(LC_CTYPE, "");
  newtInit();
  newtCls();
  TextUiActive = 1;
  int answer = RunCase(argv[1]);
  newtFinished();
  FILE* result = fopen(argv[2], "w");
  if (result == nullptr) return 3;
  fprintf(result, "%d\n", answer);
  fclose(result);
  return answer < 0 ? 1 : 0;
}

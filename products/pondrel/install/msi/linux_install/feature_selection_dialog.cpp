/*
 * Lets the user tick optional package sets in a newt window and adds the ticked ones to the
 * transaction. Run builds one Choice per set, lays out the list, text and buttons, then runs the
 * same form again and again until the selection is accepted or the user leaves. It returns true
 * when the user leaves and false once the sets are added. Ticks live in the checkboxes, so they
 * must be read before the form is destroyed.
 */
#include "products/pondrel/install/msi/linux_install/feature_selection_dialog.h"

#include <newt.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/common/resource/message_table.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/install_transaction.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/package_set.h"
#include "products/pondrel/install/msi/linux_install/package_set_manager.h"

namespace {

// Shared by the list and its scrollbar, so that both have the same height.
constexpr int kVisibleRows = 5;
constexpr int kLabelPadding = 6;
constexpr int kMaxLabelWidth = 78;
constexpr int kListColours = 9;      // sub-form background and scrollbar
constexpr int kScrollbarThumb = 10;  // scrollbar thumb

const char* Text(MessageId message) { return ConsoleText(GetMessageText(message), 0); }

// Owns the converted text and releases it with free(); copying is deleted because two owners would
// free it twice.
struct Console {
  explicit Console(const Common::UString& text) : bytes(ToConsoleText(text)) {}
  ~Console() { free(bytes); }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  const char* c_str() const { return bytes != nullptr ? bytes : ""; }
  char* bytes;
};

struct Choice {
  PackageSet* set;
  // Held by pointer because Console can be neither copied nor moved, while the vector has to move
  // a Choice when it grows.
  std::unique_ptr<Console> name;
  std::string label;  // the name padded to the list's width
  newtComponent checkbox = nullptr;
};

}  // namespace

bool FeatureSelectionDialog::Run() {
  std::vector<Choice> choices;
  // Base sets are not offered, and Run does not add them either.
  for (const std::unique_ptr<PackageSet>& set : m_sets.Sets())
    if (!set->base) choices.push_back(Choice{set.get(), std::make_unique<Console>(set->displayName), {}});

  newtComponent next = nullptr;
  newtComponent cancel = nullptr;
  newtGrid buttons = CreateButtonBar(&next, &cancel, nullptr, nullptr);

  newtComponent scrollbar = newtVerticalScrollbar(-1, 0, kVisibleRows, kListColours, kScrollbarThumb);
  newtComponent list = newtForm(scrollbar, nullptr, 0);
  newtFormSetBackground(list, kListColours);
  newtFormSetHeight(list, kVisibleRows);

  int width = 0;
  for (const Choice& choice : choices)
    width = std::max(width, TextDisplayWidth(choice.name->c_str(), strlen(choice.name->c_str())));
  // Measured in screen columns, not bytes: a widest name of 30 gives 36, one of 75 gives 81 and is
  // cut to 78.
  width = std::min(width + kLabelPadding, kMaxLabelWidth);
  for (size_t i = 0; i < choices.size(); ++i) {
    Choice& choice = choices[i];
    // Only the initial state: a sole choice starts ticked whatever its level; otherwise an
    // available set of level 100 starts ticked and one of 101 does not.
    bool ticked = choices.size() == 1 || (choice.set->IsAvailable(m_state) && choice.set->level <= 100);
    // newt sizes a checkbox by its label: pad the label to the list's width.
    choice.label = choice.name->c_str();
    // Padding counts columns too: a name 20 wide in a list of 36 gets 16 spaces. A name wider than
    // the list stays uncut.
    int shown = TextDisplayWidth(choice.label.c_str(), choice.label.size());
    if (shown < width) choice.label.append(static_cast<size_t>(width - shown), ' ');
    choice.checkbox = newtCheckbox(-1, static_cast<int>(i), choice.label.c_str(), ticked ? '*' : ' ', nullptr, nullptr);
    newtFormAddComponent(list, choice.checkbox);
  }

  int columns = GetScreenWidth();
  int rows = GetScreenHeight();
  newtComponent top =
      CreateScrollingTextbox(Text(MSG_FEATURE_DIALOG_TEXT), columns - 3, rows - 18, columns / 2, rows / 8);
  newtGrid listRow = newtGridHCloseStacked(NEWT_GRID_COMPONENT, list, NEWT_GRID_COMPONENT, scrollbar, NEWT_GRID_EMPTY);
  newtGrid grid = newtCreateGrid(1, 3);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, top, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, listRow, 0, 1, 0, 0, 0, 0);
  newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, 0, 0, NEWT_GRID_FLAG_GROWX);
  newtComponent form = newtForm(nullptr, nullptr, 0);
  newtGridAddComponentsToForm(grid, form, 1);
  newtGridWrappedWindow(grid, const_cast<char*>(Text(MSG_FEATURE_DIALOG_TITLE)));
  // Frees only the layout, nested grids included; the components now belong to the form.
  newtGridFree(grid, 1);
  newtFormAddHotKey(form, NEWT_KEY_F1);

  // Each continue runs the same form again, so the user's ticks survive a message.
  for (;;) {
    newtExitStruct result{};
    newtFormRun(form, &result);
    if (result.reason == newtExitStruct::NEWT_EXIT_HOTKEY) {
      // A description only for a component of the list, not for a button.
      if (newtFormGetCurrent(form) != list) continue;
      newtComponent focused = newtFormGetCurrent(list);
      for (const Choice& choice : choices) {
        if (choice.checkbox != focused) continue;
        Console description(choice.set->description);
        ShowMessage(description.c_str(), Text(MSG_MODULES_DLG_OK), choice.name->c_str());
      }
      continue;
    }
    // The reason is tested first, since u.co is meaningful only for a component exit. Whatever is
    // not Next counts as leaving.
    if (result.reason != newtExitStruct::NEWT_EXIT_COMPONENT || result.u.co != next) {
      // Cancel: the form goes as after Next.
      newtPopWindow();
      newtFormDestroy(form);
      return true;
    }
    std::vector<const PackageSet*> ticked;
    for (const Choice& choice : choices)
      if (newtCheckboxGetValue(choice.checkbox) == '*') ticked.push_back(choice.set);
    if (ticked.empty()) {
      ShowMessage(Text(MSG_FEATURE_DIALOG_NOTHING_TICKED), Text(MSG_MODULES_DLG_OK), Text(MSG_DLG_MESSAGE));
      continue;
    }
    // A feature without the one it needs is not taken: the dialog stays.
    const PackageSet* required = nullptr;
    if (const PackageSet* feature = FindUnmetRequirement(ticked, m_sets, required)) {
      const std::string text =
          UnmetRequirementText(Console(feature->displayName).c_str(), Console(required->displayName).c_str());
      ShowMessage(text.c_str(), Text(MSG_MODULES_DLG_OK), Text(MSG_DLG_MESSAGE));
      continue;
    }
    // Reached only after both checks, so a refused selection leaves the transaction untouched.
    for (const PackageSet* set : ticked) m_transaction.AddPackageSet(*set);
    newtPopWindow();
    newtFormDestroy(form);
    return false;
  }
}

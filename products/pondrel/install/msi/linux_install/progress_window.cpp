/*
 * Shows progress in newt windows or, while TextUiActive is off, as plain lines on standard output.
 * ProgressWindow drives a single bar; of the two rpmProgress classes one shows a package bar and
 * an overall bar, the other a status text for each package. Windows with bars are assembled as
 * nested grids, which ShowGridWindow turns into a drawn form and CloseGridWindow takes down again.
 * A null form pointer means that no window is open, and the drawing steps are then skipped.
 * RpmProgressTotals holds the arithmetic and needs StartPackage before the Progress calls of each
 * package.
 */
#include "products/pondrel/install/msi/linux_install/progress_window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common/resource/message_table.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/newt.h"

namespace {

constexpr int kScaleWidth = 60;
constexpr int kRowWidth = 56;  // caption and margin before the percentage
constexpr int kTextWidth = 58;
constexpr int kSummaryWidth = 59;

const char* Catalogue(MessageId id) { return ConsoleText(GetMessageText(id), 0); }

// newt takes texts it does not change as char*.
char* Mutable(const char* text) { return const_cast<char*>(text); }

int CaptionWidth(const char* caption) { return TextDisplayWidth(caption, caption != nullptr ? strlen(caption) : 0); }

void PrintLine(const char* text) {
  fprintf(stdout, "%s\n", text != nullptr ? text : "");
  fflush(stdout);
}

void ShowPercent(newtComponent scale, newtComponent label, std::uint64_t percent) {
  char text[32];
  // Padding to three digits keeps the label four characters wide, from "  0%" to "100%".
  snprintf(text, sizeof text, "%3llu%%", static_cast<unsigned long long>(percent));
  newtLabelSetText(label, text);
  newtScaleSet(scale, percent);
}

// The grid, wrapped in a titled window, in a new form that is drawn at once.
newtComponent ShowGridWindow(newtGrid grid, const char* title) {
  // The window has to be open before its form is drawn. Freeing the grid, subgrids included,
  // releases the layout only; the components live on in the form.
  newtGridWrappedWindow(grid, Mutable(title));
  newtComponent form = newtForm(nullptr, nullptr, 0);
  newtGridAddComponentsToForm(grid, form, 1);
  newtGridFree(grid, 1);
  newtDrawForm(form);
  newtRefresh();
  return form;
}

// Destroying the form also destroys its components, so label and scale pointers must not be used
// afterwards.
void CloseGridWindow(newtComponent form) {
  newtFormDestroy(form);
  newtPopWindow();
  newtRefresh();
}

class RealRpmProgress : public rpmProgress {
 public:
  RealRpmProgress(const char* title, std::uint64_t totalSize) : m_totals(totalSize) {
    // Without the text interface m_form stays null, which switches the other methods to line
    // output or to doing nothing.
    if (!TextUiActive) {
      PrintLine(title);
      return;
    }
    const unsigned short* captions[] = {GetMessageText(MSG_PROGRESS_NAME), GetMessageText(MSG_PROGRESS_SIZE),
                                        GetMessageText(MSG_PROGRESS_SUMMARY)};
    unsigned labelWidth = 0;
    for (const unsigned short* caption : captions) labelWidth = std::max(labelWidth, MessageTextLength(caption));
    newtGrid info = newtCreateGrid(2, 3);
    m_name = newtLabel(-1, -1, "");
    m_size = newtLabel(-1, -1, "");
    // The summary gets what the widest caption leaves of the 59 columns: a caption of 9 leaves 50.
    // The lower bound of 1 keeps the width positive.
    const int summaryWidth = std::max(1, kSummaryWidth - static_cast<int>(labelWidth));
    m_summary = newtTextbox(-1, -1, summaryWidth, 2, NEWT_FLAG_WRAP);
    const newtComponent values[] = {m_name, m_size, m_summary};
    for (int row = 0; row < 3; ++row) {
      newtGridSetField(info, 0, row, NEWT_GRID_COMPONENT, newtLabel(-1, -1, ConsoleText(captions[row], 0)), 0, 0, 1, 0,
                       NEWT_ANCHOR_LEFT, 0);
      newtGridSetField(info, 1, row, NEWT_GRID_COMPONENT, values[row], 0, 0, 0, 0, NEWT_ANCHOR_LEFT,
                       NEWT_GRID_FLAG_GROWY);
    }
    const char* package = Catalogue(MSG_PROGRESS_PACKAGE);
    const char* overall = Catalogue(MSG_PROGRESS_OVERALL);
    newtGrid grid = newtCreateGrid(1, 4);
    newtGridSetField(grid, 0, 0, NEWT_GRID_SUBGRID, info, 0, 0, 0, 0, 0, 0);
    newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID,
                     CreateProgressRow(package, CaptionWidth(package), &m_packageScale, &m_packageLabel), 0, 1, 0, 0, 0,
                     0);
    newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID,
                     CreateProgressRow(overall, CaptionWidth(overall), &m_totalScale, &m_totalLabel), 0, 1, 0, 0, 0, 0);
    m_form = ShowGridWindow(grid, title);
  }

  ~RealRpmProgress() override {
    if (m_form != nullptr) CloseGridWindow(m_form);
  }

  void StartPackage(std::uint64_t size, const char* name, const char* summary) override {
    // Called before the check for a window, because this step books the previous package as done
    // and has to happen once per package.
    const std::uint64_t overall = m_totals.StartPackage(size);
    if (m_form == nullptr) {
      PrintLine(name);
      return;
    }
    ShowPercent(m_packageScale, m_packageLabel, 0);
    ShowPercent(m_totalScale, m_totalLabel, overall);
    char sizeText[32];
    snprintf(sizeText, sizeof sizeText, "%llu", static_cast<unsigned long long>(size));
    newtLabelSetText(m_name, name != nullptr ? name : "");
    newtLabelSetText(m_size, sizeText);
    newtTextboxSetText(m_summary, summary != nullptr ? summary : "");
    newtDrawForm(m_form);
    newtRefresh();
  }

  void Progress(std::uint64_t amount, std::uint64_t total) override {
    if (m_form == nullptr) return;
    const RpmProgressTotals::Percentages shown = m_totals.Progress(amount, total);
    ShowPercent(m_packageScale, m_packageLabel, shown.package);
    ShowPercent(m_totalScale, m_totalLabel, shown.overall);
    newtRefresh();
  }

 private:
  RpmProgressTotals m_totals;
  newtComponent m_form = nullptr;
  newtComponent m_name = nullptr;
  newtComponent m_size = nullptr;
  newtComponent m_summary = nullptr;
  newtComponent m_packageScale = nullptr;
  newtComponent m_packageLabel = nullptr;
  newtComponent m_totalScale = nullptr;
  newtComponent m_totalLabel = nullptr;
};

class StatusRpmProgress : public rpmProgress {
 public:
  explicit StatusRpmProgress(const char* title) : m_title(title != nullptr ? title : "") {}
  ~StatusRpmProgress() override {
    if (m_open) CloseStatusWindow();
  }

  void StartPackage(std::uint64_t, const char* name, const char*) override {
    // The previous package's status is closed here, as there is no call that marks the end of a
    // package; the destructor closes the last one.
    if (m_open) CloseStatusWindow();
    if (TextUiActive) {
      // The name is passed as an argument to "%s", so a percent sign in it is not taken for a
      // format.
      ShowStatusWindow(50, 3, m_title.c_str(), "%s", name != nullptr ? name : "");
    } else {
      fprintf(stdout, "%s...", name != nullptr ? name : "");
      fflush(stdout);
    }
    // Set in both modes, so CloseStatusWindow also follows a name printed as a plain line.
    m_open = true;
  }

  void Progress(std::uint64_t, std::uint64_t) override {}

 private:
  std::string m_title;
  bool m_open = false;
};

}  // namespace

// Gives the percentage to draw, or -1 when nothing new is to be shown. With 40 shown last, 41
// gives 41, 250 gives 100, and 40 or less gives -1, so the bar does not move backwards.
int NextShownPercent(unsigned last, int percent) {
  percent = std::min(percent, 100);
  return percent > static_cast<int>(last) ? percent : -1;
}

// Null is the normal result in line mode, after the title has been printed; callers must check for
// it.
std::unique_ptr<ProgressWindow> ProgressWindow::Create(const char* title, const char* text) {
  if (!TextUiActive) {
    PrintLine(title);
    return nullptr;
  }
  return std::make_unique<ProgressWindow>(title, text);
}

ProgressWindow::ProgressWindow(const char* title, const char* text) {
  // An object constructed directly in line mode has no form; SetPercent then just remembers the
  // number.
  if (!TextUiActive) return;
  newtGrid grid = newtCreateGrid(1, 3);
  newtComponent box = newtTextbox(-1, -1, kTextWidth, 2, NEWT_FLAG_WRAP);
  newtTextboxSetText(box, text != nullptr ? text : "");
  newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, box, 3, 0, 3, 0, NEWT_ANCHOR_LEFT, NEWT_GRID_FLAG_GROWY);
  const char* caption = Catalogue(MSG_PROGRESS_STATUS);
  newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID, CreateProgressRow(caption, CaptionWidth(caption), &m_scale, &m_label),
                   0, 1, 0, 0, 0, 0);
  m_form = ShowGridWindow(grid, title);
}

ProgressWindow::~ProgressWindow() { Close(); }

void ProgressWindow::SetPercent(int percent) {
  const int shown = NextShownPercent(m_percent, percent);
  if (shown < 0) return;
  m_percent = static_cast<unsigned>(shown);
  if (m_form == nullptr) return;
  ShowPercent(m_scale, m_label, m_percent);
  newtRefresh();
}

void ProgressWindow::Close() {
  if (m_form == nullptr) return;
  CloseGridWindow(m_form);
  // Cleared so that a second call, such as the one from the destructor after an explicit Close,
  // does not destroy the form again.
  m_form = nullptr;
}

// Builds a caption and a percentage side by side above a bar. In line mode the caption is printed,
// the result is null and both output pointers are left untouched.
newtGrid CreateProgressRow(const char* caption, int width, newtComponent* scale, newtComponent* percentLabel) {
  if (!TextUiActive) {
    PrintLine(caption);
    return nullptr;
  }
  newtGrid grid = newtCreateGrid(1, 2);
  newtGrid row = newtCreateGrid(2, 1);
  newtComponent box = newtTextbox(-1, -1, std::max(width, 1), 1, 0);
  newtTextboxSetText(box, caption != nullptr ? caption : "");
  // The right padding fills the caption up to 56 columns so that the percentages of several rows
  // line up: a width of 10 gets 46, and one above 56 gets none.
  newtGridSetField(row, 0, 0, NEWT_GRID_COMPONENT, box, 0, 0, std::max(kRowWidth - width, 0), 0, NEWT_ANCHOR_LEFT, 0);
  newtComponent label = newtLabel(-1, -1, "  0%");
  newtGridSetField(row, 1, 0, NEWT_GRID_COMPONENT, label, 0, 0, 0, 0, NEWT_ANCHOR_RIGHT, 0);
  newtGridSetField(grid, 0, 0, NEWT_GRID_SUBGRID, row, 0, 0, 0, 0, 0, 0);
  // The full value is 100, so percentages can be set on the bar unscaled.
  newtComponent bar = newtScale(-1, -1, kScaleWidth, 100);
  newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, bar, 0, 0, 0, 0, 0, 0);
  *scale = bar;
  *percentLabel = label;
  return grid;
}

std::unique_ptr<rpmProgress> CreateRealRpmProgress(const char* title, std::uint64_t totalSize) {
  return std::make_unique<RealRpmProgress>(title, totalSize);
}

std::unique_ptr<rpmProgress> CreateStatusRpmProgress(const char* title) {
  return std::make_unique<StatusRpmProgress>(title);
}

// Counts the previous package as complete, even if its last Progress call fell short. With a total
// of 200 and packages of 50 and 150, the first call returns 0 and the second 50 * 100 / 200 = 25.
std::uint64_t RpmProgressTotals::StartPackage(std::uint64_t size) {
  m_doneTotal += m_currentSize;
  m_currentSize = size;
  return Overall(m_doneTotal * 100);
}

RpmProgressTotals::Percentages RpmProgressTotals::Progress(std::uint64_t amount, std::uint64_t total) const {
  // A caller that does not know the total passes 0, and the size given to StartPackage is used
  // instead.
  if (total == 0) total = m_currentSize;
  const std::uint64_t whole = std::max(amount, total);
  // Nothing of nothing is 0%; an amount beyond the total is the whole.
  const std::uint64_t package = whole == 0 ? 0 : amount * 100 / whole;
  // Continuing that example, 75 of the 150 is 50%, and overall (50 * 150 + 50 * 100) / 200 = 62,
  // rounded down.
  return {package, Overall(package * m_currentSize + m_doneTotal * 100)};
}

// Overall percentage of `hundredths` (size units times 100), at most 100.
std::uint64_t RpmProgressTotals::Overall(std::uint64_t hundredths) const {
  // An announced total of zero would otherwise divide by zero; the overall bar then stays at 0.
  if (m_totalSize == 0) return 0;
  // The cap matters when the packages add up to more than the announced total.
  return std::min<std::uint64_t>(hundredths / m_totalSize, 100);
}

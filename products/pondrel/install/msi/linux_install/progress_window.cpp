#include "products/pondrel/install/msi/linux_install/progress_window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "products/pondrel/install/msi/linux_install/newt.h"

namespace {

constexpr int kScaleWidth = 50;

}  // namespace

ProgressWindow::ProgressWindow(const char* title, const char* text) {
  if (!TextUiActive) return;
  int width = 0;
  int height = 0;
  char* flowed = newtReflowText(const_cast<char*>(text), kMessageWidth, kMessageFlex, kMessageFlex, &width, &height);
  width = std::max(width, kScaleWidth + 6);
  newtCenteredWindow(width + 2, height + 4, title);
  newtComponent box = newtTextbox(1, 1, width, height, 0);
  newtTextboxSetText(box, flowed);
  std::free(flowed);
  m_scale = newtScale(1, height + 2, kScaleWidth, 100);
  m_label = newtLabel(kScaleWidth + 2, height + 2, "  0%");
  m_form = newtForm(nullptr, nullptr, 0);
  newtFormAddComponents(m_form, box, m_scale, m_label, nullptr);
  newtDrawForm(m_form);
  newtRefresh();
}

ProgressWindow::~ProgressWindow() { Close(); }

void ProgressWindow::SetPercent(unsigned percent) {
  percent = std::min(percent, 100u);
  if (percent < m_percent) return;
  m_percent = percent;
  if (m_form == nullptr) return;
  char label[16];
  snprintf(label, sizeof label, "%3u%%", percent);
  newtScaleSet(m_scale, percent);
  newtLabelSetText(m_label, label);
  newtDrawForm(m_form);
  newtRefresh();
}

void ProgressWindow::Close() {
  if (m_form == nullptr) return;
  newtFormDestroy(m_form);
  m_form = nullptr;
  newtPopWindow();
  newtRefresh();
}

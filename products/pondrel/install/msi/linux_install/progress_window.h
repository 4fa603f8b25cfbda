#pragma once
// A window with a text and a progress scale, for steps that take minutes.
// Newt only: callers print their own progress while the text interface is
// not active.

#include <newt.h>

class ProgressWindow {
 public:
  // Opens the window when the text interface is active.
  ProgressWindow(const char* title, const char* text);
  ~ProgressWindow();
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // Moves the scale forward only, clamped to 100.
  void SetPercent(unsigned percent);
  unsigned Percent() const { return m_percent; }
  // Destroys the form and pops the window; the destructor does it otherwise.
  void Close();

 private:
  newtComponent m_form = nullptr;
  newtComponent m_scale = nullptr;
  newtComponent m_label = nullptr;
  unsigned m_percent = 0;
};

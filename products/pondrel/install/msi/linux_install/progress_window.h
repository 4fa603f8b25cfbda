#pragma once
// Windows that stay on the screen while long work goes on: a window with a
// text and one percentage bar, and the sinks that a package transaction feeds
// per package. Without the text interface they print instead: the window its
// title, the sinks their title and the package names.

#include <newt.h>

#include <cstdint>
#include <memory>

class ProgressWindow {
 public:
  // The window when the text interface is active; in text mode prints the
  // title and a line feed and returns null.
  static std::unique_ptr<ProgressWindow> Create(const char* title, const char* text);

  // Opens the window when the text interface is active, printing nothing
  // otherwise (for callers that print their own progress).
  ProgressWindow(const char* title, const char* text);
  ~ProgressWindow();
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // Moves the bar forward only, clamped to 100; negative values do nothing.
  void SetPercent(int percent);
  unsigned Percent() const { return m_percent; }
  // Destroys the form and pops the window; the destructor does it otherwise.
  void Close();

 private:
  newtComponent m_form = nullptr;
  newtComponent m_scale = nullptr;
  newtComponent m_label = nullptr;
  unsigned m_percent = 0;
};

// The percentage to show after `last` when `percent` is asked for, or -1
// when the bar stays (not more than `last`, negative included).
int NextShownPercent(unsigned last, int percent);

// A caption box `width` columns wide with a percentage label ("  0%"), and a
// 60-column scale below them. Text mode: prints the caption and a line feed,
// returns null and leaves the outputs alone.
newtGrid CreateProgressRow(const char* caption, int width, newtComponent* scale, newtComponent* percentLabel);

// Where a package transaction reports its progress. Deleting one closes its
// window or popup.
class rpmProgress {
 public:
  virtual ~rpmProgress() = default;
  virtual void StartPackage(std::uint64_t size, const char* name, const char* summary) = 0;
  // The current package has reached `amount` of `total`; total 0 stands for
  // the package's size.
  virtual void Progress(std::uint64_t amount, std::uint64_t total) = 0;
};

// The windowed sink: the package's name, size and summary with a bar for the
// package and one for the whole transaction of `totalSize`.
std::unique_ptr<rpmProgress> CreateRealRpmProgress(const char* title, std::uint64_t totalSize);
// A popup with each package's name in turn; text mode "name...Done" lines.
std::unique_ptr<rpmProgress> CreateStatusRpmProgress(const char* title);

// The windowed sink's percentages, in unsigned 64-bit arithmetic so that
// multi-gigabyte transactions never wrap. A total of 0 shows 0%.
class RpmProgressTotals {
 public:
  explicit RpmProgressTotals(std::uint64_t totalSize) : m_totalSize(totalSize) {}
  // The overall percentage once a package of `size` starts.
  std::uint64_t StartPackage(std::uint64_t size);
  struct Percentages {
    std::uint64_t package;
    std::uint64_t overall;
  };
  Percentages Progress(std::uint64_t amount, std::uint64_t total) const;

 private:
  std::uint64_t Overall(std::uint64_t hundredths) const;

  std::uint64_t m_currentSize = 0;
  std::uint64_t m_doneTotal = 0;
  std::uint64_t m_totalSize;
};

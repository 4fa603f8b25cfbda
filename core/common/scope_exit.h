#pragma once
// Runs an action when the scope is left, by any way out, unless dismissed:
// the undo of a half-done step (a file to remove, a state to restore).
#include <utility>

namespace Common {

template <typename Action>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(Action action) noexcept : action_(std::move(action)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    if (armed_) action_();
  }
  // The step succeeded: nothing is to be undone.
  void Dismiss() noexcept { armed_ = false; }

 private:
  Action action_;
  bool armed_ = true;
};

}  // namespace Common

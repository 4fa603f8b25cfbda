#pragma once
// A held lock that is released on every way out of the scope, a throw
// included. The holder may let it go for a while and take it back (around a
// condition wait, which takes the raw mutex itself); at the end it is
// released only when held. Works with any type that has Lock and Unlock.
namespace Common {

template <typename Lockable>
class [[nodiscard]] LockGuard {
 public:
  explicit LockGuard(Lockable& lockable) : lockable_(lockable) { lockable_.Lock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  ~LockGuard() {
    if (held_) lockable_.Unlock();
  }

  void Unlock() {
    lockable_.Unlock();
    held_ = false;
  }
  void Lock() {
    lockable_.Lock();
    held_ = true;
  }
  bool Held() const { return held_; }

 private:
  Lockable& lockable_;
  bool held_ = true;
};

}  // namespace Common

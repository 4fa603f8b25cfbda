#pragma once
// The type-mismatch error, the stack logging that precedes the library's
// errors, and the visitor that throws the mismatch for every kind it does
// not handle.
#include "core/common/error.h"
#include "enterprise/common/por/view.h"

namespace Por::Util {

namespace Detail {
// Logs "Stack logging from '<function>'" and one line per stack frame (at
// most 32) at level 2 through the log dispatch.
void LogStack(const char* function);
// 0xFA000A with the two kinds' names, after logging the stack.
Common::Error MakeTypeMismatchError(int expected, int actual);
[[noreturn]] void ThrowTypeMismatch(int expected, int actual);
}  // namespace Detail

// The operation behind View::TypeMismatchThrowingVisitor.
struct TypeMismatchThrowingVisitor {
  int expected;
  template <class V>
  [[noreturn]] void Handle(const V&) {
    throw Detail::MakeTypeMismatchError(expected, View::kKindIndex<V>);
  }
};

}  // namespace Por::Util

namespace Por::View {

// Every kind a derived class does not override throws the mismatch (a plain
// Common::Error) with the expected index it was made with.
class TypeMismatchThrowingVisitor : public Detail::UnitVisitorAdaptor<Util::TypeMismatchThrowingVisitor> {
 public:
  explicit TypeMismatchThrowingVisitor(int expected)
      : Detail::UnitVisitorAdaptor<Util::TypeMismatchThrowingVisitor>(&m_expected), m_expected{expected} {}

 private:
  Util::TypeMismatchThrowingVisitor m_expected;
};

}  // namespace Por::View

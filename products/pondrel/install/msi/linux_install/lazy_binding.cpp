#include "products/pondrel/install/msi/linux_install/lazy_binding.h"

#include <atomic>
#include <cstring>
#include <iterator>

#include "products/pondrel/install/msi/linux_install/runtime_libraries.h"

// One slot per bound function. The stubs read it from assembly, so it has C
// linkage; hidden, so that a shared build reaches it without relocations.
#define LAZY_SLOT(symbol, name)                                                               \
  extern "C" {                                                                                \
  __attribute__((visibility("hidden"))) LazyBindingSlot LazySlot_##symbol = {nullptr, #name}; \
  }
#define LAZY_BOUND(name) LAZY_SLOT(name, name)
#include "products/pondrel/install/msi/linux_install/lazy_bound_newt.inc"
#include "products/pondrel/install/msi/linux_install/lazy_bound_popt.inc"
#undef LAZY_BOUND
#define LAZY_BOUND(name) LAZY_SLOT(OpenSsl_##name, name)
#include "products/pondrel/install/msi/linux_install/lazy_bound_openssl.inc"
#undef LAZY_BOUND

// A stub jumps to the address in its slot with every argument register, the
// stack and %al (the vector-register count of a variadic call) untouched; it
// uses only %r11, which no call passes anything in. A first call goes through
// LazyBindingSlowPath instead.
// clang-format off
#define LAZY_STUB(symbol)                                   \
  asm(".text\n"                                             \
      ".globl " #symbol "\n"                                \
      ".type " #symbol ", @function\n"                      \
      ".p2align 4\n"                                        \
      #symbol ":\n"                                         \
      "\tmovq LazySlot_" #symbol "(%rip), %r11\n"           \
      "\ttestq %r11, %r11\n"                                \
      "\tjz 1f\n"                                           \
      "\tjmpq *%r11\n"                                      \
      "1:\tleaq LazySlot_" #symbol "(%rip), %r11\n"         \
      "\tjmp LazyBindingSlowPath\n"                         \
      ".size " #symbol ", .-" #symbol "\n");
// clang-format on
#define LAZY_BOUND(name) LAZY_STUB(name)
#include "products/pondrel/install/msi/linux_install/lazy_bound_newt.inc"
#include "products/pondrel/install/msi/linux_install/lazy_bound_popt.inc"
#undef LAZY_BOUND
#define LAZY_BOUND(name) LAZY_STUB(OpenSsl_##name)
#include "products/pondrel/install/msi/linux_install/lazy_bound_openssl.inc"
#undef LAZY_BOUND

// Keeps the argument registers (and %rax) aside around LazyBindingResolve,
// the slot's address in %r11, then jumps to the function found. The stack is
// 16-byte aligned for the call and left as the caller made it.
asm(".text\n"
    ".p2align 4\n"
    ".type LazyBindingSlowPath, @function\n"
    "LazyBindingSlowPath:\n"
    "\tpushq %rbp\n"
    "\tmovq %rsp, %rbp\n"
    "\tsubq $192, %rsp\n"
    "\tmovq %rdi, 0(%rsp)\n"
    "\tmovq %rsi, 8(%rsp)\n"
    "\tmovq %rdx, 16(%rsp)\n"
    "\tmovq %rcx, 24(%rsp)\n"
    "\tmovq %r8, 32(%rsp)\n"
    "\tmovq %r9, 40(%rsp)\n"
    "\tmovq %rax, 48(%rsp)\n"
    "\tmovdqa %xmm0, 64(%rsp)\n"
    "\tmovdqa %xmm1, 80(%rsp)\n"
    "\tmovdqa %xmm2, 96(%rsp)\n"
    "\tmovdqa %xmm3, 112(%rsp)\n"
    "\tmovdqa %xmm4, 128(%rsp)\n"
    "\tmovdqa %xmm5, 144(%rsp)\n"
    "\tmovdqa %xmm6, 160(%rsp)\n"
    "\tmovdqa %xmm7, 176(%rsp)\n"
    "\tmovq %r11, %rdi\n"
    "\tcall LazyBindingResolve@PLT\n"
    "\tmovq %rax, %r11\n"
    "\tmovq 0(%rsp), %rdi\n"
    "\tmovq 8(%rsp), %rsi\n"
    "\tmovq 16(%rsp), %rdx\n"
    "\tmovq 24(%rsp), %rcx\n"
    "\tmovq 32(%rsp), %r8\n"
    "\tmovq 40(%rsp), %r9\n"
    "\tmovq 48(%rsp), %rax\n"
    "\tmovdqa 64(%rsp), %xmm0\n"
    "\tmovdqa 80(%rsp), %xmm1\n"
    "\tmovdqa 96(%rsp), %xmm2\n"
    "\tmovdqa 112(%rsp), %xmm3\n"
    "\tmovdqa 128(%rsp), %xmm4\n"
    "\tmovdqa 144(%rsp), %xmm5\n"
    "\tmovdqa 160(%rsp), %xmm6\n"
    "\tmovdqa 176(%rsp), %xmm7\n"
    "\tleave\n"
    "\tjmpq *%r11\n"
    ".size LazyBindingSlowPath, .-LazyBindingSlowPath\n");

namespace {

// The stubs load a slot with a plain 8-byte move, which x86-64 makes an
// acquire load; stores go through std::atomic_ref, so a first call racing
// another only ever sees null or the resolved address.
#define LAZY_SLOT_ENTRY(symbol) &LazySlot_##symbol,
LazyBindingSlot* const kAllSlots[] = {
#define LAZY_BOUND(name) LAZY_SLOT_ENTRY(name)
#include "products/pondrel/install/msi/linux_install/lazy_bound_newt.inc"
#include "products/pondrel/install/msi/linux_install/lazy_bound_popt.inc"
#undef LAZY_BOUND
#define LAZY_BOUND(name) LAZY_SLOT_ENTRY(OpenSsl_##name)
#include "products/pondrel/install/msi/linux_install/lazy_bound_openssl.inc"
#undef LAZY_BOUND
};

}  // namespace

extern "C" void* LazyBindingResolve(LazyBindingSlot* slot) {
  std::atomic_ref<void*> address(slot->address);
  if (void* known = address.load(std::memory_order_acquire)) return known;
  void* found = ResolveSymbol(slot->name);  // ends the process when no library has it
  address.store(found, std::memory_order_release);
  return found;
}

void* BoundFunctionAddress(const char* name) {
  for (LazyBindingSlot* slot : kAllSlots) {
    if (strcmp(slot->name, name) == 0) return std::atomic_ref<void*>(slot->address).load(std::memory_order_acquire);
  }
  return nullptr;
}

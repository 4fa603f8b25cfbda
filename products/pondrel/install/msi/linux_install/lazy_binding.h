#pragma once
// Functions of libraries loaded at run time (newt, popt, OpenSSL), called
// through stubs that find each one by name on its first call. The stubs of
// newt and popt carry the library's own names, so callers use the library's
// header as if it were linked; OpenSSL's are named OpenSsl_<name>
// (openssl_bound.h). The name lists are lazy_bound_*.inc.

// One bound function: its address once resolved, and its library name.
struct LazyBindingSlot {
  void* address;
  const char* name;
};

// Resolves the slot's function (ResolveSymbol, runtime_libraries.h), stores
// it and returns it. Called by the stubs on a first call; concurrent first
// calls store the same address.
extern "C" void* LazyBindingResolve(LazyBindingSlot* slot);

// The address stored for the bound function `name`; null while it has not
// been called yet, or when no stub has that name.
void* BoundFunctionAddress(const char* name);

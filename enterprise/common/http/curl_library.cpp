/*
 * Defines the libcurl functions the program calls as forwarders to the real library, which dlopen
 * loads at the first call. Open fills a table of function pointers by symbol name, Loaded keeps it
 * for the life of the process, and Use hands it to the forwarders, or null when the library is
 * unusable. Without a table a forwarder returns a failure value or does nothing. Adding a libcurl
 * function takes three steps: a pointer in Functions, a Bind in Open and a forwarder at the end.
 */
#include "enterprise/common/http/curl_library.h"

#include <dlfcn.h>

#include <cstdarg>

// Our own definitions of libcurl's functions: no macro may wrap their names.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

namespace Http {
namespace Curl {
namespace {

// Each signature has to match curl.h exactly: Bind casts the address it finds, so the compiler
// cannot notice a wrong one. The setters stay variadic here because a variadic function must be
// called through a variadic type.
struct Functions {
  CURLcode (*globalInit)(long);
  CURL* (*easyInit)();
  void (*easyCleanup)(CURL*);
  CURLcode (*easySetopt)(CURL*, CURLoption, ...);
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easyPerform)(CURL*);
  const char* (*easyStrerror)(CURLcode);
  char* (*easyEscape)(CURL*, const char*, int);
  void (*freeMemory)(void*);
  curl_slist* (*slistAppend)(curl_slist*, const char*);
  void (*slistFreeAll)(curl_slist*);
  CURLSH* (*shareInit)();
  CURLSHcode (*shareSetopt)(CURLSH*, CURLSHoption, ...);
  CURLSHcode (*shareCleanup)(CURLSH*);
  curl_mime* (*mimeInit)(CURL*);
  void (*mimeFree)(curl_mime*);
  curl_mimepart* (*mimeAddpart)(curl_mime*);
  CURLcode (*mimeName)(curl_mimepart*, const char*);
  CURLcode (*mimeType)(curl_mimepart*, const char*);
  CURLcode (*mimeFilename)(curl_mimepart*, const char*);
  CURLcode (*mimeData)(curl_mimepart*, const char*, size_t);
};

// Either the problem is empty and each pointer is set, or the problem has text and each pointer is
// null.
struct Library {
  Functions functions{};
  std::string problem;
};

// Collects missing names into one text. Without curl_mime_init and curl_mime_free, Open reports
// "Cannot use libcurl.so.4: lacks curl_mime_init, curl_mime_free".
template <typename Pointer>
bool Bind(void* library, const char* symbol, Pointer& target, std::string& problem) {
  // Looking up through the handle searches that library and its dependencies, not this program. A
  // global lookup could find the forwarder of the same name, which would then call itself.
  void* found = dlsym(library, symbol);
  if (!found) {
    problem += problem.empty() ? " lacks " : ", ";
    problem += symbol;
    return false;
  }
  target = reinterpret_cast<Pointer>(found);
  return true;
}

Library Open(const char* name) {
  Library out;
  // RTLD_NOW makes an unresolved symbol fail here, with a reason to report, and not in the middle
  // of a later call. RTLD_LOCAL keeps the library's curl names out of the global scope.
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = dlerror();
    out.problem = std::string("Cannot load ") + name + ": " + (reason ? reason : "unknown reason");
    return out;
  }
  Functions& f = out.functions;
  std::string missing;
  // The &= below does not short-circuit as && would, so each Bind runs and the problem lists all
  // missing functions, not just the first.
  bool all = true;
  all &= Bind(library, "curl_global_init", f.globalInit, missing);
  all &= Bind(library, "curl_easy_init", f.easyInit, missing);
  all &= Bind(library, "curl_easy_cleanup", f.easyCleanup, missing);
  all &= Bind(library, "curl_easy_setopt", f.easySetopt, missing);
  all &= Bind(library, "curl_easy_getinfo", f.easyGetinfo, missing);
  all &= Bind(library, "curl_easy_perform", f.easyPerform, missing);
  all &= Bind(library, "curl_easy_strerror", f.easyStrerror, missing);
  all &= Bind(library, "curl_easy_escape", f.easyEscape, missing);
  all &= Bind(library, "curl_free", f.freeMemory, missing);
  all &= Bind(library, "curl_slist_append", f.slistAppend, missing);
  all &= Bind(library, "curl_slist_free_all", f.slistFreeAll, missing);
  all &= Bind(library, "curl_share_init", f.shareInit, missing);
  all &= Bind(library, "curl_share_setopt", f.shareSetopt, missing);
  all &= Bind(library, "curl_share_cleanup", f.shareCleanup, missing);
  all &= Bind(library, "curl_mime_init", f.mimeInit, missing);
  all &= Bind(library, "curl_mime_free", f.mimeFree, missing);
  all &= Bind(library, "curl_mime_addpart", f.mimeAddpart, missing);
  all &= Bind(library, "curl_mime_name", f.mimeName, missing);
  all &= Bind(library, "curl_mime_type", f.mimeType, missing);
  all &= Bind(library, "curl_mime_filename", f.mimeFilename, missing);
  all &= Bind(library, "curl_mime_data", f.mimeData, missing);
  if (!all) {
    // Never closed: a library that half matches stays out of use.
    out.functions = Functions{};
    out.problem = std::string("Cannot use ") + name + ":" + missing;
  }
  return out;
}

// Opened at the first call from any thread, never closed nor destroyed, so
// exit-time users (a transport in a static) stay safe.
const Library& Loaded() {
  // Threads that arrive during the first call wait for the one Open. A failure is kept as well:
  // the library is not tried again in this process.
  static const Library* const library = new Library(Open(kLibraryName));
  return *library;
}

// Null stands for any problem, so each forwarder has to test the result before using it.
const Functions* Use() {
  const Library& library = Loaded();
  return library.problem.empty() ? &library.functions : nullptr;
}

}  // namespace

// The reference stays valid until the process ends, which curl_easy_strerror relies on when it
// returns a pointer into this text.
const std::string& LibraryProblem() { return Loaded().problem; }

// Works on a result of its own: the table the forwarders use is neither filled nor changed by a
// probe.
std::string ProbeLibrary(const char* name) { return Open(name).problem; }

}  // namespace Curl
}  // namespace Http

using Http::Curl::Use;

// The variadic setters take their one argument by the option's type, as
// libcurl reads it: the option number's range names the type. Their last
// named parameter is an enum the size of int, which promotion leaves as it is.
static_assert(sizeof(CURLoption) == sizeof(int) && sizeof(CURLINFO) == sizeof(int) &&
              sizeof(CURLSHoption) == sizeof(int));
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

CURLcode curl_global_init(long flags) {
  const auto* f = Use();
  return f ? f->globalInit(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  const auto* f = Use();
  return f ? f->easyInit() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
  // Without the library curl_easy_init gave no handle, so there is nothing to free. The other
  // release functions follow the same reasoning.
  if (const auto* f = Use(); f && handle) f->easyCleanup(handle);
}

// C offers no way to pass "..." on, so the argument is read with its exact type and handed over
// again. CURLOPT_TIMEOUT is 13 and is read as a long, CURLOPT_PROXY is 10004 and is read as a
// pointer, CURLOPT_SSL_CTX_FUNCTION is 20108 and is read as a function pointer. Callers must pass
// that very type: a number needs 1L, not 1.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const auto* f = Use();
  if (!f) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = f->easySetopt(handle, option, va_arg(arguments, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = f->easySetopt(handle, option, va_arg(arguments, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    result = f->easySetopt(handle, option, va_arg(arguments, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = f->easySetopt(handle, option, va_arg(arguments, curl_off_t));
  } else {
    // Blob options take a pointer to a curl_blob structure, so they travel like object pointers.
    result = f->easySetopt(handle, option, va_arg(arguments, void*));
  }
  va_end(arguments);
  return result;
}

// Every CURLINFO takes a pointer to where the answer goes.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const auto* f = Use();
  if (!f) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, info);
  const CURLcode result = f->easyGetinfo(handle, info, va_arg(arguments, void*));
  va_end(arguments);
  return result;
}

CURLcode curl_easy_perform(CURL* handle) {
  const auto* f = Use();
  return f ? f->easyPerform(handle) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
  const auto* f = Use();
  // With no library to ask, each code gets the loading problem as its text, so messages still name
  // the real cause.
  return f ? f->easyStrerror(code) : Http::Curl::LibraryProblem().c_str();
}

char* curl_easy_escape(CURL* handle, const char* text, int length) {
  const auto* f = Use();
  return f ? f->easyEscape(handle, text, length) : nullptr;
}

void curl_free(void* pointer) {
  if (const auto* f = Use(); f && pointer) f->freeMemory(pointer);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const auto* f = Use();
  return f ? f->slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (const auto* f = Use(); f && list) f->slistFreeAll(list);
}

CURLSH* curl_share_init() {
  const auto* f = Use();
  return f ? f->shareInit() : nullptr;
}

CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  const auto* f = Use();
  if (!f) return CURLSHE_NOT_BUILT_IN;
  va_list arguments;
  va_start(arguments, option);
  CURLSHcode result;
  // Share option numbers say nothing about the argument's type, so each option is named. One
  // without a case here returns CURLSHE_BAD_OPTION and does not reach the library, even if libcurl
  // knows it.
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE: result = f->shareSetopt(share, option, va_arg(arguments, int)); break;
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC: result = f->shareSetopt(share, option, va_arg(arguments, void (*)())); break;
    case CURLSHOPT_USERDATA: result = f->shareSetopt(share, option, va_arg(arguments, void*)); break;
    default: result = CURLSHE_BAD_OPTION; break;
  }
  va_end(arguments);
  return result;
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
  const auto* f = Use();
  // No share can exist without the library, hence the answer for an invalid one.
  return f ? f->shareCleanup(share) : CURLSHE_INVALID;
}

curl_mime* curl_mime_init(CURL* handle) {
  const auto* f = Use();
  return f ? f->mimeInit(handle) : nullptr;
}

void curl_mime_free(curl_mime* form) {
  if (const auto* f = Use(); f && form) f->mimeFree(form);
}

curl_mimepart* curl_mime_addpart(curl_mime* form) {
  const auto* f = Use();
  return f ? f->mimeAddpart(form) : nullptr;
}

CURLcode curl_mime_name(curl_mimepart* part, const char* name) {
  const auto* f = Use();
  return f ? f->mimeName(part, name) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_type(curl_mimepart* part, const char* type) {
  const auto* f = Use();
  return f ? f->mimeType(part, type) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_filename(curl_mimepart* part, const char* name) {
  const auto* f = Use();
  return f ? f->mimeFilename(part, name) : CURLE_FAILED_INIT;
}

// The size passes through unchanged, so CURL_ZERO_TERMINATED keeps its meaning for libcurl.
CURLcode curl_mime_data(curl_mimepart* part, const char* data, size_t size) {
  const auto* f = Use();
  return f ? f->mimeData(part, data, size) : CURLE_FAILED_INIT;
}

}  // extern "C"

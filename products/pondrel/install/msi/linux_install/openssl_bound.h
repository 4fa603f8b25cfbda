#pragma once
// OpenSSL functions bound at run time to the system's libcrypto.so.3 and
// libssl.so.3 (loaded by soname at start, runtime_libraries.h): each is
// OpenSsl_<name>, with the library function's own signature.
#include <openssl/bio.h>
#include <openssl/blowfish.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

// Some of the names are deprecated in 3.0 but still there; declaring their
// stubs is no use of them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#define LAZY_BOUND(name) extern "C" decltype(::name) OpenSsl_##name;
#include "products/pondrel/install/msi/linux_install/lazy_bound_openssl.inc"
#undef LAZY_BOUND
#pragma GCC diagnostic pop

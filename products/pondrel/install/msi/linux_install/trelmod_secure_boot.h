#pragma once
// The last step of the kernel-module installation: module dependency data,
// a modprobe dry run and, under UEFI Secure Boot, signing both snapshot
// modules with a per-machine key that is queued for enrolment in the
// machine-owner key list. The private key stays encrypted at rest in the
// secured-file store; its plain file exists only while a run needs it.
#include <string>

// Where the key pair and the store live.
inline constexpr const char kSecureBootKeyDir[] = "/var/lib/sb";

// True until a key import with the enrolment password succeeded; chooses
// between SecureBootState 4 and 5.
extern bool SecureBootRootPasswordImport;

// The enrolment password the user types at the next boot (the build setting
// DORNICK_MOK_ENROLLMENT_PASSWORD); the final report shows it, nothing logs it.
const char* MokEnrollmentPassword();

// False when "modprobe -n" exits with 1, or when SecureBootState ends as 1
// or 2; true otherwise, Secure Boot off included. Errors of the key store
// and of the key file are thrown as Common::Error.
bool finish_modules_and_secure_boot(const std::string& module);
bool sign_module(const std::string& module, const std::string& keyDir);
bool import_secure_boot_key(const std::string& keyDir);

// The companion module signed with `module`: "vorbek" for "trelmod", else
// "vorbek26".
std::string companion_module(const std::string& module);
// A SHA-512 crypt hash ("$6$", fresh random salt) of the password; empty
// when libcrypt cannot make one.
std::string MakePasswordHash(const char* password);

/*
 * Rebuilds the module dependency data, tries a modprobe dry run and, when Secure Boot is on, signs
 * the snapshot module and its companion and queues their certificate for enrolment.
 * finish_modules_and_secure_boot drives the steps: detect Secure Boot, decrypt the stored private
 * key, get the sign-file package, reuse or generate the key pair, sign, import, encrypt again. The
 * outcome goes to SecureBootState: 1 for a failed sign-file package, 2 for failed keys, signing or
 * import, 3 for signed with an enrolled key, 4 and 5 for a queued import. The plain key must exist
 * before the key checks and be back in the store before its guard removes it.
 */
#include "products/pondrel/install/msi/linux_install/trelmod_secure_boot.h"

#include <crypt.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/common/error.h"
#include "core/common/resource/message_table.h"
#include "core/common/unique_fd.h"
#include "core/common/ustring.h"
#include "core/file/write_all.h"
#include "core/linex/create_process.h"
#include "core/linex/linux_misc.h"
#include "enterprise/common/file_utils/file_io.h"
#include "enterprise/common/security/client/init.h"
#include "enterprise/common/security/file_utils/sessional_crypt.h"
#include "products/pondrel/install/msi/linux_install/command_runner.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/distribution.h"
#include "products/pondrel/install/msi/linux_install/dornick.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/install_method_apt.h"
#include "products/pondrel/install/msi/linux_install/install_method_yum.h"
#include "products/pondrel/install/msi/linux_install/kernel_module_commands.h"
#include "products/pondrel/install/msi/linux_install/kernel_prerequisites.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/system_probe.h"
#include "products/pondrel/install/msi/linux_install/system_probes.h"
#include "products/pondrel/install/msi/linux_install/temp_files.h"

#ifndef DORNICK_MOK_ENROLLMENT_PASSWORD
#define DORNICK_MOK_ENROLLMENT_PASSWORD "kwadlep"
#endif

// Goes to false in import_secure_boot_key and is not set back here, so it describes the whole run
// rather than one import.
bool SecureBootRootPasswordImport = true;

namespace {

constexpr char kShimPath[] = "/boot/efi/EFI/centos/mmx64.efi";
constexpr char kMokManagerPath[] = "/boot/efi/EFI/centos/MokManager.efi";
constexpr char kBrokenShimRelease[] = "shim-x64-12-1.el7.centos.x86_64";

const char* Text(MessageId message) { return ConsoleText(GetMessageText(message), 0); }

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

Common::UString Wide(const std::string& text) { return Common::UString(text.begin(), text.end()); }

// Takes the error number as an argument because cleanup before the throw, such as the unlink in
// WritePrivateFile, may change errno.
[[noreturn]] void ThrowFileError(const char* what, const std::string& path, int err) {
  Common::Error error(Common::kErrnoErrorCode, (std::string(what) + " " + path).c_str(), DORNICK_ERROR_HERE);
  error.AddPosixError(err);
  throw error;
}

// The plain private key: removed on every way out of the step, so it
// never outlives the run.
class PrivateKeyFile {
 public:
  explicit PrivateKeyFile(std::string path) : path_(std::move(path)) {}
  ~PrivateKeyFile() { unlink(path_.c_str()); }
  // A copy would unlink the key in its own destructor while the first object still needs the file,
  // so copying is ruled out.
  PrivateKeyFile(const PrivateKeyFile&) = delete;
  PrivateKeyFile& operator=(const PrivateKeyFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Creates `path` for `data` with mode 0600; never follows or reuses an
// existing entry.
void WritePrivateFile(const std::string& path, const void* data, size_t size) {
  // O_EXCL makes the open fail with EEXIST when the name is taken, so callers have to remove an
  // old file first.
  Common::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) ThrowFileError("Cannot create", path, errno);
  // error keeps the first failure of write, fsync and close. Close is checked too because a
  // delayed write error may show only there. After a failure the partial file is removed, so a
  // truncated key or hash is not left to be picked up later.
  int error = WriteAll(fd.Get(), data, size);
  if (error == 0 && fsync(fd.Get()) != 0) error = errno;
  if (error == 0) error = fd.Close();
  if (error == 0) return;
  fd.Reset();
  unlink(path.c_str());
  ThrowFileError("Cannot write", path, error);
}

// The key directory, created (with its parents) when missing; never left
// readable by others.
bool MakeKeyDir(const std::string& dir) {
  // A failure to create is accepted when the path exists anyway. The chmod then narrows the 0755
  // used for creation, and also covers a directory that was there before.
  if (MakeDirectories(dir.c_str(), 0755) != 0 && !Exists(dir)) return false;
  return chmod(dir.c_str(), 0700) == 0;
}

// True needs exit code 0 and the text "SecureBoot enabled"; LANG=C keeps that text untranslated. A
// missing mokutil gives false, and the caller then leaves out the signing steps.
bool DetectSecureBoot(const std::string& mokutil) {
  if (mokutil.empty()) {
    LogError("%s", "mokutil missed. Cannot detect Secure Boot mode.");
    return false;
  }
  std::string command = "LANG=C " + ShellQuote(mokutil) + " --sb-state 2>&1";
  std::string output;
  if (run_and_log_command(command, "Detect Secure Boot mode.", output) != 0 ||
      output.find("SecureBoot enabled") == std::string::npos)
    return false;
  // From here on Secure Boot is known to be on. The rest only prepares the key manager on systems
  // that have this file, so others answer at once and need no rpm.
  if (!Exists(kShimPath)) return true;
  const std::string query = std::string("LANG=C rpm -qf ") + kShimPath;
  std::string owner;
  LogInfo("Launching '%s'.", query.c_str());
  const int queried = Commands().RunProcessCaptureOutput(owner, query.c_str(), true, nullptr);
  LogInfo("Launched '%s', exit code %d", query.c_str(), queried);
  if (queried != 0 || owner.find(kBrokenShimRelease) == std::string::npos) return true;
  // That shim release looks for its key manager under the name
  // MokManager.efi (upstream problem report 14050).
  LogInfo("%s is detected: MokManager.efi is looked up under its old name", kBrokenShimRelease);
  // An existing MokManager.efi is left alone, which also means a repeated run does not copy again.
  if (!Exists(kMokManagerPath)) {
    std::string copy = std::string("cp ") + kShimPath + " " + kMokManagerPath;
    if (run_logged_and_wait(copy, true) != 0) {
      LogError("Cannot copy %s to %s", kShimPath, kMokManagerPath);
      return false;
    }
  }
  LogInfo("%s", "Workaround applied");
  return true;
}

// Writes the stored private key out as "MOK.1", when the store is there.
void decrypt_keys_SecureBoot(const std::string& dir, const std::string& keyFile) {
  // Without the store no plain key appears, and the caller's check for MOK.1 then leads to a new
  // key pair.
  if (!Exists(dir + "/MOK.secmeta")) return;
  // A second start in one run answers "already initialized"; a subsystem
  // that cannot start shows in the store's own error.
  static_cast<void>(Security::Initialize(DORNICK_ERROR_HERE));
  FileUtils::SessionalDecryptor decryptor(Wide(dir), Wide("MOK"));
  Core::SizedBuffer key = decryptor.Decrypt();
  // The target must not exist yet; the caller unlinks a leftover MOK.1 just before calling.
  WritePrivateFile(keyFile, key.data.get(), static_cast<size_t>(key.size));
  LogInfo("Secure Boot private key in %s decrypted", dir.c_str());
}

// Keeps "MOK.1" in the store; the plain file goes with PrivateKeyFile.
void encrypt_keys_SecureBoot(const std::string& dir, const std::string& keyFile) {
  // With no plain key there is nothing to keep, for instance when generating failed before openssl
  // ran; the store is then left as it is.
  if (!Exists(dir) || !Exists(keyFile)) return;
  // A second start in one run answers "already initialized"; a subsystem
  // that cannot start shows in the store's own error.
  static_cast<void>(Security::Initialize(DORNICK_ERROR_HERE));
  Core::SizedBuffer key = FileUtils::ReadBinaryFile(Wide(keyFile));
  FileUtils::SessionalEncryptor encryptor(Wide(dir), Wide("MOK"));
  encryptor.Encrypt(key);
  // Comes after Encrypt so that the plain key goes only once the store holds it. If Encrypt
  // throws, the PrivateKeyFile in the caller still removes the file.
  unlink(keyFile.c_str());
  LogInfo("Secure Boot private key in %s encrypted", dir.c_str());
}

// The headers package that provides sign-file; false (state 1) when it is
// missing and could not be installed.
bool EnsureSignFilePackage() {
  // Returning true does not prove that sign-file is there: with no package name, or with neither
  // the YUM nor the APT flag set, nothing is installed. sign_module looks for the tool itself and
  // fails if it is missing.
  std::string name = kernel_headers_package_name();
  if (name.empty()) {
    // A distribution without a package manager we know names no package.
    LogInfo("%s", Text(MSG_SB_NO_PACKAGE_TO_INSTALL));
    if (!TextUiActive) {
      printf("%s\n", Text(MSG_SB_NO_PACKAGE_TO_INSTALL));
      fflush(stdout);
    }
    return true;
  }
  ShowStatusWindow(50, 4, nullptr, "%s",
                   FormatWithTwoArgs(Text(MSG_SB_INSTALLING_PACKAGE), name.c_str(), nullptr).c_str());
  bool ok = true;
  MessageId failure = MSG_SB_YUM_INSTALL_FAILED;
  bool accepted = false;
  if (HasDistributionFlag(LV_USE_YUM_INSTALL)) {
    ok = EnsurePackageWithYum(name.c_str());
    // Asked only after a failure. The log gets the failure in each case, but the warning dialog
    // appears only when the install had been accepted.
    accepted = !ok && IsYumInstallAccepted();
  } else if (HasDistributionFlag(LV_USE_APT_INSTALL)) {
    ok = EnsurePackageWithApt(name.c_str());
    failure = MSG_SB_APT_INSTALL_FAILED;
    accepted = !ok && IsAptInstallAccepted();
  }
  CloseStatusWindow();
  if (ok) return true;
  LogError("Failed to install the %s", name.c_str());
  if (accepted) ShowWarning(FormatWithTwoArgs(Text(failure), name.c_str(), nullptr).c_str(), Text(MSG_MODULES_DLG_OK));
  return false;
}

enum class Enrolment { Enrolled, NotEnrolled };

// Enrolled means that the certificate is in the firmware's list now. A certificate that is merely
// waiting in a request counts as NotEnrolled, so the caller signs and imports it again.
Enrolment TestEnrolment(const std::string& module, const std::string& dir, const std::string& mokutil) {
  if (mokutil.empty()) {
    LogError("%s", "mokutil missed. Cannot detect Secure Boot keys in UEFI.");
    return Enrolment::NotEnrolled;
  }
  std::string certificate = dir + "/MOK.2";
  std::string command = "LANG=C " + ShellQuote(mokutil) + " --test-key " + ShellQuote(certificate) + " 2>&1";
  std::string output;
  int status = run_and_log_command(command, "Test if the " + certificate + " is enrolled or not.", output);
  // This answer alone doesn't settle it, since a pending request can give it as well; the listing
  // below tells the two apart.
  if (status == 1 && output.find(certificate + " is already enrolled") != std::string::npos) {
    std::string listed;
    run_and_log_command("LANG=C " + ShellQuote(mokutil) + " --list-enrolled 2>&1",
                        "Check for Secure Boot key in enrolled list.", listed);
    // The phrase has to match the CN that GenerateKeys puts into the certificate, e.g. "trelmod
    // kernel module's MOK key". Change both together, or an enrolled key is no longer recognised.
    if (listed.find(module + " kernel module's MOK key") != std::string::npos) {
      LogInfo("%s", "Secure Boot key have been found in UEFI ");
      return Enrolment::Enrolled;
    }
    LogInfo("Secure Boot key have not been found in enrolled list. So, %s is in the enrollment request.",
            certificate.c_str());
    // Drops the pending request so that the import which follows can queue a new one. A failed
    // revoke doesn't change the answer.
    if (run_logged_and_wait(ShellQuote(mokutil) + " --revoke-import", true) == 0) LogInfo("%s", "Request revoked.");
    return Enrolment::NotEnrolled;
  }
  LogInfo("%s is not enrolled at UEFI", certificate.c_str());
  return Enrolment::NotEnrolled;
}

// Writes both halves anew, so a MOK.2 whose private key is gone is replaced too. The new
// certificate is unknown to the firmware and must be imported afterwards.
bool GenerateKeys(const std::string& module, const std::string& dir) {
  if (!MakeKeyDir(dir)) {
    LogError("Cannot create %s: %s", dir.c_str(), strerror(errno));
    return false;
  }
  std::string openssl = FindExecutable("openssl");
  if (openssl.empty()) {
    LogError("%s", "openssl missed. Cannot generate Secure Boot keys.");
    return false;
  }
  // -nodes leaves the private key without a passphrase, so sign-file can run unattended;
  // encryption at rest is the store's job. The certificate is written as DER, the form mokutil
  // imports, and is valid for 3650 days, about ten years.
  std::string command = ShellQuote(openssl) + " req -new -x509 -newkey rsa:2048 -keyout " + ShellQuote(dir + "/MOK.1") +
                        " -out " + ShellQuote(dir + "/MOK.2") + " -outform DER -nodes -days 3650 -subj " +
                        ShellQuote("/O=Zorvani/CN=" + module + " kernel module's MOK key/") + " 2>&1";
  // The private key is born readable by root only.
  mode_t previous = umask(077);
  int status = run_and_log_command(command, "Generate keys.");
  // The umask belongs to the whole process, so it is put back before either result is handled.
  umask(previous);
  if (status != 0) {
    LogError("%s", "Generating keys is failed.");
    return false;
  }
  return true;
}

// Stops at the first failure: the companion is not signed when the main module could not be, and
// the caller records state 2.
bool SignBoth(const std::string& module, const std::string& dir) {
  return sign_module(module, dir) && sign_module(companion_module(module), dir);
}

}  // namespace

const char* MokEnrollmentPassword() { return DORNICK_MOK_ENROLLMENT_PASSWORD; }

std::string companion_module(const std::string& module) { return module == "trelmod" ? "vorbek" : "vorbek26"; }

std::string MakePasswordHash(const char* password) {
  // libcrypt is bound at run time: the program starts where it is missing,
  // and the run-time loader supplies the archive's copy to such systems.
  using GenSalt = char* (*)(const char*, unsigned long, const char*, int, char*, int);
  using Crypt = char* (*)(const char*, const char*, void*, int);
  // Loaded once per process and not closed; a failed load is remembered as well, so later calls
  // return an empty string without trying again.
  static void* library = dlopen("libcrypt.so.1", RTLD_NOW | RTLD_GLOBAL);
  if (library == nullptr) return {};
  auto gensalt = reinterpret_cast<GenSalt>(dlsym(library, "crypt_gensalt_rn"));
  auto crypt = reinterpret_cast<Crypt>(dlsym(library, "crypt_rn"));
  // Both functions are extensions that not every libcrypt has, so a library without them ends in
  // the empty result.
  if (gensalt == nullptr || crypt == nullptr) return {};
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // Count 0 selects the default cost, and the null random bytes with length 0 make the library
  // fetch its own randomness for the salt.
  if (gensalt("$6$", 0, nullptr, 0, setting, sizeof setting) == nullptr) return {};
  crypt_data data;
  memset(&data, 0, sizeof data);
  const char* hash = crypt(password, setting, &data, sizeof data);
  // Copied into a string before the wipe below, because hash may point into data. Text that
  // doesn't start with '$' is a failure token and not a hash.
  std::string result = hash != nullptr && hash[0] == '$' ? hash : "";
  explicit_bzero(&data, sizeof data);
  return result;
}

// Works on the running kernel only: finds sign-file, finds the module file under /lib/modules, and
// signs that file in place, since the command names no separate destination.
bool sign_module(const std::string& module, const std::string& keyDir) {
  std::string release, machine;
  if (!Probe().Uname(release, machine)) {
    LogError("%s", "Uname failed. Cannot sign module.");
    return false;
  }
  // Tried in this order, and the first executable one wins. For release "5.10.0" the first is
  // "/usr/src/kernels/5.10.0/scripts/sign-file".
  const std::string candidates[] = {"/usr/src/kernels/" + release + "/scripts/sign-file",
                                    "/lib/modules/" + release + "/source/scripts/sign-file",
                                    "/lib/modules/" + release + "/build/scripts/sign-file"};
  std::string signFile;
  for (const std::string& candidate : candidates) {
    LogInfo("Check for sign-file util in %s", candidate.c_str());
    if (access(candidate.c_str(), X_OK) == 0) {
      LogInfo("%s util have been found", candidate.c_str());
      signFile = candidate;
      break;
    }
  }
  if (signFile.empty()) {
    LogError("%s", "Cannot sign module, sign-file util missed.");
    return false;
  }
  // Matches the exact name, such as "trelmod.ko". Error text is dropped so that it can't be
  // mistaken for a path.
  std::string find = "find " + ShellQuote("/lib/modules/" + release + "/") + " -name " + ShellQuote(module + ".ko") +
                     " -print0 2> /dev/null";
  std::string found;
  int status = run_and_log_command(find, "Find " + module + " module.", found);
  // find also exits with 0 when nothing matches, so the empty output has to be tested separately.
  if (status != 0 || found.empty()) {
    LogError("%s module is not found in /lib/modules/. Cannot sign module.", module.c_str());
    return false;
  }
  // Each path ends in a NUL byte. Cutting at the first one picks the first match and keeps the NUL
  // out of the shell command.
  std::string moduleFile = found.substr(0, found.find('\0'));
  if (!Exists(moduleFile)) {
    LogError("%s module is not accessed. Cannot sign module.", moduleFile.c_str());
    return false;
  }
  std::string sign = ShellQuote(signFile) + " sha256 " + ShellQuote(keyDir + "/MOK.1") + " " +
                     ShellQuote(keyDir + "/MOK.2") + " " + ShellQuote(moduleFile) + " 2>&1";
  if (run_and_log_command(sign, "Sign " + moduleFile) != 0) {
    LogError("Sign %s module is failed.", moduleFile.c_str());
    return false;
  }
  return true;
}

// Tries the root password first, which leaves SecureBootRootPasswordImport true, and falls back to
// the enrolment password's hash. It only queues a request; the user confirms it at the next boot.
bool import_secure_boot_key(const std::string& keyDir) {
  std::string mokutil = FindExecutable("mokutil");
  if (mokutil.empty()) {
    LogError("%s", "mokutil missed. Cannot import Secure Boot keys.");
    return false;
  }
  std::string certificate = ShellQuote(keyDir + "/MOK.2");
  if (run_and_log_command(ShellQuote(mokutil) + " --import " + certificate + " -P 2>&1",
                          "Import public key using root password.") == 0)
    return true;

  // The password goes to mokutil only as its hash, in a file of root's.
  LogInfo("%s", "Generate password for importing key.");
  std::string hashFile = keyDir + "/f.hh";
  std::string hash = MakePasswordHash(MokEnrollmentPassword());
  // An old hash file must go because WritePrivateFile refuses an existing name; ENOENT just means
  // there was none.
  if (hash.empty() || (unlink(hashFile.c_str()) != 0 && errno != ENOENT)) {
    LogError("%s", "Generating key is failed. Cannot import public key.");
    return false;
  }
  hash += "\n";
  WritePrivateFile(hashFile, hash.data(), hash.size());
  if (run_and_log_command(
          ShellQuote(mokutil) + " --import " + certificate + " --hash-file " + ShellQuote(hashFile) + " 2>&1",
          "Import public key using the enrolment password hash.") != 0) {
    LogError("%s", "Import public key is failed.");
    return false;
  }
  SecureBootRootPasswordImport = false;
  return true;
}

bool finish_modules_and_secure_boot(const std::string& module) {
  // Reads the state at the time of the call. When Secure Boot is off, this step has not set it, so
  // an earlier value decides.
  auto result = [] { return SecureBootState != 1 && SecureBootState != 2; };
  run_system_command("depmod -a > /dev/null 2>&1");
  std::string probe = "modprobe -n " + ShellQuote(module) + " 2>&1";
  // Only exit code 1 counts as failure. The dry run relies on the data depmod has just written, so
  // the order matters.
  if (run_and_log_command(probe, "Check for " + module + " module.") == 1) return false;

  std::string mokutil = FindExecutable("mokutil");
  if (!DetectSecureBoot(mokutil)) return result();

  const std::string dir = kSecureBootKeyDir;
  // Created before the key is decrypted, so an exception in a later step removes the plain file as
  // well.
  PrivateKeyFile keyFile(dir + "/MOK.1");
  struct stat status;
  // An error other than ENOENT counts as "exists", so the unlink or chmod below meets the real
  // problem and throws it.
  bool dirExists = stat(dir.c_str(), &status) == 0 || errno != ENOENT;
  if (dirExists) {
    // A key left behind by an interrupted run is never trusted.
    if (unlink(keyFile.Path().c_str()) != 0 && errno != ENOENT) ThrowFileError("Cannot remove", keyFile.Path(), errno);
    if (chmod(dir.c_str(), 0700) != 0 && errno != ENOENT) ThrowFileError("Cannot protect", dir, errno);
    decrypt_keys_SecureBoot(dir, keyFile.Path());
  }

  int state = 0;
  if (!EnsureSignFilePackage()) {
    state = 1;
  } else {
    LogInfo("Check for Secure Boot keys in %s", dir.c_str());
    bool generate = false;
    // Both halves are needed; if either is missing, a whole new pair is made, because a lone half
    // can't be matched with a new one.
    if (!Exists(dir + "/MOK.1")) {
      LogInfo("%s/MOK.1 has not found", dir.c_str());
      generate = true;
    } else if (!Exists(dir + "/MOK.2")) {
      LogInfo("%s/MOK.2 has not found", dir.c_str());
      generate = true;
    } else {
      LogInfo("Secure Boot keys in %s have been found", dir.c_str());
    }
    // An enrolled pair only has to sign. An existing pair that isn't enrolled skips GenerateKeys
    // and is signed with and imported below, just like a fresh one.
    if (!generate && TestEnrolment(module, dir, mokutil) == Enrolment::Enrolled) {
      state = SignBoth(module, dir) ? 3 : 2;
    } else if (generate && !GenerateKeys(module, dir)) {
      state = 2;
    } else {
      // The import comes last, so no enrolment is requested for a key that failed to sign both
      // modules.
      bool done = SignBoth(module, dir) && import_secure_boot_key(dir);
      state = !done ? 2 : (SecureBootRootPasswordImport ? 4 : 5);
    }
  }
  SecureBootState = state;
  // Runs for failed states too, so a key that exists is kept for the next run. The state is stored
  // first and survives an exception thrown here.
  encrypt_keys_SecureBoot(dir, keyFile.Path());
  return result();
}

/*
 * Builds rpm command lines and runs them through the shared command runner, against the system's
 * database or a private one. The first construction probes rpm and stores the choice in a
 * process-wide mode, which the later commands and queries read to pick their options. Construction
 * then prepares the private database where one is needed, so a method object has to exist before
 * the free query functions give an answer for the right database. Installs and removals go through
 * RunRpm, which splits rpm's output into progress and messages; a non-zero status becomes a
 * TransactionError carrying those messages.
 */
#include "products/pondrel/install/msi/linux_install/install_method_rpm.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "core/linex/child_output.h"
#include "core/linex/create_process.h"
#include "core/linex/linux_misc.h"
#include "products/pondrel/install/msi/linux_install/command_runner.h"
#include "products/pondrel/install/msi/linux_install/distribution.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/install_method_rpm_test_seam.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/package.h"
#include "products/pondrel/install/msi/linux_install/package_rpm_query.h"
#include "products/pondrel/install/msi/linux_install/progress_window.h"
#include "products/pondrel/install/msi/linux_install/system_probe.h"
#include "products/pondrel/install/msi/linux_install/temp_files.h"

namespace {

// Decided by the first method of the run.
struct RpmMode {
  // Until this is set the other fields hold defaults that read as system mode, not as a probe's
  // result.
  bool probed = false;
  bool useCustomRpmDb = false;
  bool rpmHasForceDebian = false;
  bool isEsx25 = false;
};

RpmMode& Mode() {
  static RpmMode mode;
  return mode;
}

// Bounds one wait in ReadRpmOutput, not the run time of rpm: when it passes without output, the
// loop waits again.
int outputWaitMilliseconds = 10000;
const char* distributionNameForTesting = nullptr;

// Longest piece of a line handed to the percentage parser, as one fgets of
// 320 bytes would take it.
constexpr std::size_t kLinePiece = 319;

// Names the private database cannot know but every system has.
constexpr const char* kSystemCapabilityPrefixes[] = {
    "bash",
    "/bin/sh",
    "cdrecord",
    "cpio",
    "coreutils",
    "findutils",
    "gawk",
    "glibc",
    "grep",
    "gzip",
    "libc.so.6",
    "libdl.so.2",
    "libm.so.6",
    "libncurses.so.5",
    "libpthread.so.0",
    "librt.so.1",
    "libstdc++.so.6",
    "libutil.so.1",
    "mktemp",
    "modutils",
    "rpm",
    "sed",
    "tar",
    "libX",
    "libfontconfig.so.1",
    "postgresql-server",
};

// stat follows symbolic links, so a link to a directory counts; a path that cannot be examined
// reads as no directory.
bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string PrivateDatabase() { return RpmDatabasePath(kProductDataDirectory); }

// The database option of custom mode, with a blank before it; empty in
// system mode.
std::string DatabaseOption() {
  return Mode().useCustomRpmDb ? "--dbpath " + ShellQuote(PrivateDatabase()) : std::string();
}

// An rpm that does not know the option would reject the whole command, so it is passed only when
// the probe saw it in rpm's own usage text.
std::string ForceOption() {
  return Mode().useCustomRpmDb && Mode().rpmHasForceDebian ? "--force-debian" : std::string();
}

// The set drops the many accounts that share a home such as "/" and fixes the search order to
// string order, whatever order the account database has.
std::set<std::string> CollectHomeDirectories() {
  std::set<std::string> homes;
  setpwent();
  char buffer[4096];
  passwd entry;
  passwd* result = nullptr;
  while (getpwent_r(&entry, buffer, sizeof buffer, &result) == 0 && result != nullptr) {
    // pw_dir points into the buffer, which the next call overwrites; insert copies the text in
    // time.
    if (result->pw_dir != nullptr) homes.insert(result->pw_dir);
  }
  endpwent();
  return homes;
}

// Takes sed as the sample: a database that describes the running system knows it and the query
// exits with 0. Any other status, such as 1 for "not installed", selects the private database.
void ProbeRpm() {
  RpmMode& mode = Mode();
  const char* command = "rpm -q sed 2>&1";
  std::string output;
  int code = Commands().RunProcessCaptureOutput(output, command, true, nullptr);
  LogInfo("Looking for sed in RPM DB, called command '%s', RetCode:%d, Output:\n%s", command, code, output.c_str());
  mode.useCustomRpmDb = code != 0;
  // The option has to be applied after the probe's result so that it overrides it; it can force
  // the system database but never the private one.
  if (TheInstallerOptions.force_system_rpm_db) {
    LogInfo("System RPM DB usage forced, bypassing checks.");
    mode.useCustomRpmDb = false;
  }
  LogInfo("Will use %s RPM DB", mode.useCustomRpmDb ? "custom" : "system");
  const char* distribution = distributionNameForTesting != nullptr ? distributionNameForTesting : GetDistributionName();
  mode.isEsx25 = distribution != nullptr && std::strcmp(distribution, "esx25") == 0;
  // rpm without arguments prints its usage, which is searched for the option; the exit status
  // plays no part.
  mode.rpmHasForceDebian = ReadCommandOutput("rpm 2>&1").find("--force-debian") != std::string::npos;
  // Set last, so later constructions reuse these answers and the database cannot change in the
  // middle of a run.
  mode.probed = true;
}

// rpm's "--percent" lines ("%%" and the percentage) go to the sink; every
// other line is what rpm has to say and goes to the capture file.
void TakeLine(const std::string& line, rpmProgress* progress, FILE* capture) {
  // In the format each "%%" stands for one literal percent sign, so "%% 45.000" gives 45: %i stops
  // at the point. A line without a number after the signs is kept as a message.
  int value = 0;
  if (std::sscanf(line.c_str(), "%%%% %i", &value) == 1) {
    // A negative value becomes 0 before the cast, which would otherwise turn it into a huge
    // unsigned number.
    if (progress != nullptr) progress->Progress(static_cast<std::uint64_t>(value < 0 ? 0 : value), 100);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), capture);
}

// Reads the command's output line by line until rpm has exited. The wait
// only paces the loop: rpm may stay silent for long after 100 % (scriptlets),
// and what a scriptlet prints before rpm ends is still read; a daemon a
// scriptlet leaves holding the pipe is not waited for.
void ReadRpmOutput(FILE* stream, rpmProgress* progress, FILE* capture) {
  std::string line;
  ChildOutputReader reader(POpenChild(stream), {fileno(stream)});
  const ChildOutputReader::Sink take = [&](std::size_t, std::string_view block) {
    // A block may end in the middle of a line, so the unfinished part stays in `line` for the next
    // one. An unbroken 700-byte line is taken as pieces of 319, 319 and 62 bytes.
    for (char c : block) {
      line.push_back(c);
      if (c == '\n' || line.size() == kLinePiece) {
        TakeLine(line, progress, capture);
        line.clear();
      }
    }
  };
  while (reader.Read(outputWaitMilliseconds, take)) {
  }
  // The last line may lack its newline; without this step its text would be missing from the error
  // message.
  if (!line.empty()) TakeLine(line, progress, capture);
}

[[noreturn]] void ThrowRpmFailure(FILE* capture) {
  // The file position stands at the end after writing, so it goes back to the start for whoever
  // reads the text. The open file leaves with the exception and is not closed here.
  rewind(capture);
  throw TransactionError(capture);
}

// Runs one rpm command with a new capture file; throws on failure.
void RunRpmOrThrow(const std::string& command, rpmProgress* progress) {
  FILE* capture = CreateCaptureFile();
  if (InstallMethodRPM::RunRpm(capture, command, progress) != 0) ThrowRpmFailure(capture);
  SafeFclose(capture);
}

}  // namespace

// Replaces the whole mode, so no answer of an earlier probe survives.
void ForgetRpmMethodProbes() { Mode() = RpmMode(); }
void SetRpmOutputWaitForTesting(int milliseconds) { outputWaitMilliseconds = milliseconds; }
void SetRpmDistributionNameForTesting(const char* name) { distributionNameForTesting = name; }

// Both "/root" and "/root/" give "/root/.rpmdb"; an empty directory gives "/.rpmdb".
std::string RpmDatabasePath(const std::string& directory) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  return path + ".rpmdb";
}

namespace {

// The file that holds a database's packages (any backend's) is there: else a
// query would make a new, empty database beside what is left, and find
// nothing installed.
bool HoldsPackageFile(const std::string& database) {
  // One name for each storage format rpm may use. An empty file does not count, since it can hold
  // no packages.
  for (const char* name : {"rpmdb.sqlite", "Packages.db", "Packages"}) {
    struct stat st;
    if (stat((database + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) return true;
  }
  return false;
}

}  // namespace

// The file check has to come first, because the query itself could create the database it asks
// about. Finding a database is not enough: it must also name an owner for the product directory,
// which tells the product's database from an unrelated one in the same place.
bool HasProductRpmDatabase(const std::string& directory) {
  const std::string database = RpmDatabasePath(directory);
  if (!HoldsPackageFile(database)) return false;
  const std::string command =
      "rpm -q -f " + ShellQuote(kProductDirectory) + " --dbpath " + ShellQuote(database) + " >/dev/null 2>&1";
  return Commands().RunProcessAndWait(command.c_str(), true, nullptr) == 0;
}

InstallMethodRPM::InstallMethodRPM() {
  if (!Mode().probed) ProbeRpm();
  // The qualified call states what happens in a constructor anyway: an override in a derived class
  // is not reached. It has to follow the probe, whose mode decides whether there is anything to
  // prepare.
  InstallMethodRPM::Prepare();
}

// Failures here are logged and not thrown, so an install still goes ahead when no earlier database
// is found or the copy fails.
void InstallMethodRPM::Prepare() {
  if (!Mode().useCustomRpmDb) return;
  if (HasProductRpmDatabase(kProductDataDirectory)) {
    LogInfo("RPM DB was found in %s.", kProductDataDirectory);
    return;
  }
  LogInfo("RPM DB was not found in %s. Trying to detect its location.", kProductDataDirectory);
  std::string found;
  // The first home whose database owns the product directory wins; further ones are not looked at.
  for (const std::string& home : CollectHomeDirectories()) {
    if (HasProductRpmDatabase(home)) {
      found = home;
      break;
    }
  }
  if (found.empty()) {
    LogError("Location of RPM DB was not detected.");
    // An existing product directory points to an earlier install whose database should have been
    // found; without the directory this is simply a first install.
    if (IsDirectory(kProductDirectory)) {
      LogError("Could not detect location of RPM database on Debian system during update.");
    }
    return;
  }
  LogInfo("RPM DB was found in %s directory.", found.c_str());
  // An account may have the data directory as its home, and copying the database onto itself would
  // be pointless.
  if (found == kProductDataDirectory) return;
  const std::string target = PrivateDatabase();
  LogInfo("Need to copy it to %s.", target.c_str());
  CommandRunner& runner = Commands();
  // The database's content goes into the private database itself; copying
  // the directory into an existing one would nest it.
  runner.RunProcessAndWait(("mkdir -p " + ShellQuote(target)).c_str(), true, nullptr);
  const std::string copy = "cp -a " + ShellQuote(RpmDatabasePath(found) + "/.") + " " + ShellQuote(target);
  if (runner.RunProcessAndWait(copy.c_str(), true, nullptr) != 0) {
    LogError("Failed to copy RPM DB to %s.", target.c_str());
  } else {
    LogInfo("RPM DB successfully copied to %s.", target.c_str());
  }
}

void InstallMethodRPM::Install(PackageImpl* package, rpmProgress* progress, const bool* noDeps) {
  if (package == nullptr || !package->IsPackageFile()) {
    InternalError error(__FILE__, __LINE__);
    error.Format("Trying to install non-rpm package");
    throw error;
  }
  std::vector<std::string> conflicts;
  package->GetConflicts(conflicts);
  // Conflicting packages go first, while the new one is not yet in place. Both the status and the
  // captured text are dropped.
  for (const std::string& name : conflicts) {
    // A failure here is left to the install below, which forces.
    FILE* capture = CreateCaptureFile();
    RunRpm(capture, "rpm -e " + ShellQuote(name), nullptr);
    SafeFclose(capture);
  }
  const RpmMode& mode = Mode();
  const char* file = package->GetInstallName();
  // Without this option rpm prints no percentage lines, so the progress sink gets no values from
  // RunRpm.
  const std::string percent = mode.isEsx25 ? "" : "--percent";
  // Dependency checks are off when the caller asks for it, and always with the private database:
  // it does not list the system's packages, so rpm would report their capabilities as missing. A
  // null noDeps counts as not asked.
  const std::string nodeps = (noDeps != nullptr && *noDeps) || mode.useCustomRpmDb ? "--nodeps" : "";
  const std::string nopostun = mode.isEsx25 ? "" : "--nopostun";
  // Options that do not apply are empty strings and leave only extra blanks, which the shell
  // ignores. --force lets rpm put the same or an older version over the installed one.
  const std::string command = "rpm -U " + percent + " --force " + ForceOption() + " " + nodeps + " " + nopostun + " " +
                              RpmFileArgument(file != nullptr ? file : "") + " " + DatabaseOption();
  RunRpmOrThrow(command, progress);
}

// Uses the full name, so that one version can be removed while another of the same name stays. No
// dependency option is given, so rpm refuses when a package in the same database still needs this
// one.
void InstallMethodRPM::Remove(PackageImpl* package) {
  Common::UString fullName;
  if (package != nullptr) package->GetFullName(fullName);
  const std::string command =
      "rpm -e " + ForceOption() + " " + ShellQuote(NarrowUnits(fullName)) + " " + DatabaseOption();
  RunRpmOrThrow(command, nullptr);
}

// Only the status counts; the text of the query is dropped.
bool InstallMethodRPM::HoldsPackage(PackageImpl* package) {
  Common::UString fullName;
  if (package != nullptr) package->GetFullName(fullName);
  std::string output;
  return QueryRpmDatabase(ShellQuote(NarrowUnits(fullName)), output) == 0;
}

bool UsesPrivateRpmDatabase() { return Mode().useCustomRpmDb; }

// Checks for the file first and then has rpm list every package, which also notices a database
// that is present but that rpm refuses.
std::string UnreadablePrivateRpmDatabase() {
  if (!Mode().useCustomRpmDb) return {};
  const std::string database = PrivateDatabase();
  if (!HoldsPackageFile(database)) return database;
  const std::string command = "rpm -qa --dbpath " + ShellQuote(database) + " >/dev/null 2>&1";
  return Commands().RunProcessAndWait(command.c_str(), true, nullptr) == 0 ? std::string() : database;
}

int QueryRpmDatabase(const std::string& arguments, std::string& output) {
  output.clear();
  // Status 1 is what rpm itself gives for one unknown package, so callers see "not installed"
  // without a special case.
  if (Mode().useCustomRpmDb && !HoldsPackageFile(PrivateDatabase())) return 1;
  const std::string command = "rpm -q " + arguments + " " + DatabaseOption() + " 2>/dev/null";
  return Commands().RunProcessCaptureOutput(output, command.c_str(), true, nullptr);
}

bool InstallMethodRPM::IsInstalled(const std::string& name) {
  return Mode().useCustomRpmDb ? IsSystemCapability(name) : IsCapabilityInstalled(name);
}

// Success and failure are told by the status alone. The capture file stays open and belongs to the
// caller, who may still need its text for an exception.
int InstallMethodRPM::RunRpm(FILE* capture, const std::string& command, rpmProgress* progress) {
  LogInfo("Running '%s':", command.c_str());
  CommandRunner& runner = Commands();
  // A child's standard error is /dev/null unless redirected: rpm's error
  // text comes through the pipe with its progress lines.
  FILE* stream = runner.POpen(command + " 2>&1", "r", nullptr);
  // Stays -1 when no child was started, which the callers' test for non-zero takes as a failure.
  int status = -1;
  if (stream != nullptr) {
    ReadRpmOutput(stream, progress, capture);
    status = runner.PClose(stream);
  } else {
    LogError("Failed to run %s", command.c_str());
  }
  LogFileContents(capture);
  LogInfo("finished with exit code %d", status);
  return status;
}

// Asks for a capability, not just a package name: "libc.so.6" is found although the package
// providing it is called glibc.
bool InstallMethodRPM::IsCapabilityInstalled(const std::string& name) {
  std::string command = "rpm -q --whatprovides " + ShellQuote(name);
  if (Mode().useCustomRpmDb) command += " " + DatabaseOption();
  command += " >/dev/null 2>&1";
  return Commands().System(command.c_str()) == 0;
}

// Tries the cheap and certain answers first and asks the private database last, which can confirm
// only what was installed into it.
bool InstallMethodRPM::IsSystemCapability(const std::string& name) {
  std::string release, machine;
  if (!Probe().Uname(release, machine)) return false;
  // The search is for a part of the name, so a versioned form such as "libpam.so.0(LIBPAM_1.0)"
  // matches too. When neither place has the library, the name still goes through the table and the
  // query below.
  if (name.find("libpam.so.0") != std::string::npos &&
      (!FindLinkedLibraryPath("/bin/login", "libpam.so.0").empty() || access("/lib/libpam.so.0", R_OK) == 0)) {
    return true;
  }
  for (const char* prefix : kSystemCapabilityPrefixes) {
    // Comparing only the prefix lets one entry cover versioned names: "libc.so.6(GLIBC_2.4)"
    // matches "libc.so.6", and "libX11.so.6" matches "libX".
    if (name.compare(0, std::strlen(prefix), prefix) == 0) return true;
  }
  return IsCapabilityInstalled(name);
}

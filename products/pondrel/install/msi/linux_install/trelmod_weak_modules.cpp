/*
 * Links kernel modules built for one RHEL kernel into another kernel of the same release line.
 * install_modules_via_weak_modules walks the DKMS tree and hands each directory whose release part
 * equals the running kernel's to do_install_from_weak, stopping at the first success. That
 * function pipes the directory's modules into the weak-modules script, then looks for the links
 * the script should have made. check_weak_updates_links has the last word: links count only when
 * both lead back into the directory just offered.
 */
#include "products/pondrel/install/msi/linux_install/trelmod_weak_modules.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/common/resource/message_table.h"
#include "core/linex/create_process.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/dornick.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/install_status.h"
#include "products/pondrel/install/msi/linux_install/kernel_module_commands.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/system_probe.h"
#include "products/pondrel/install/msi/linux_install/temp_files.h"
#include "products/pondrel/install/msi/linux_install/trelmod_build.h"

namespace {

const char* Text(MessageId message) { return ConsoleText(GetMessageText(message), 0); }

// access follows links, so a weak-updates link whose target is gone counts as absent here.
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string WeakUpdatesDir(const std::string& release) { return "/lib/modules/" + release + "/weak-updates/"; }

// The link's target, taken from the link's own directory when relative,
// lies below `dir`.
bool PointsInto(const std::string& link, const std::string& target, const std::string& dir) {
  // An absolute target replaces the parent directory in this join, so both kinds of link come out
  // as a full path.
  const std::filesystem::path path = std::filesystem::path(link).parent_path() / target;
  // Normalising works on the text alone: ".." parts are folded away without asking the file
  // system, so the target need not exist.
  const std::string resolved = path.lexically_normal().string();
  std::string prefix = std::filesystem::path(dir).lexically_normal().string();
  // The closing slash keeps a sibling out: without it, "/a/module2/x.ko" would count as lying
  // below "/a/module".
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return resolved.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool is_rhel_kernel(const std::string& name) {
  return name.find(".el7.") != std::string::npos || name.find(".el6.") != std::string::npos ||
         name.find(".el5") != std::string::npos;
}

// Update numbers after the first dot are cut off, so kernels of one line compare equal: in
// 3.10.0-957.12.2.el7.x86_64 the dash is at 6 and the next dot at 10, which leaves 3.10.0-957.
std::string rhel_release_part(const std::string& name) {
  size_t dash = name.find('-');
  if (dash == std::string::npos) return {};
  size_t dot = name.find('.', dash);
  if (dot == std::string::npos) return {};
  return name.substr(0, dot);
}

std::string read_link_target(const std::string& path) {
  struct stat status;
  // lstat looks at the link itself; stat would follow it and report the module file.
  if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return {};
  // The spare byte lets readlink show that the link grew; the text is not null-terminated, so the
  // string is built from the length.
  std::vector<char> buffer(static_cast<size_t>(status.st_size) + 1);
  ssize_t got = readlink(path.c_str(), buffer.data(), buffer.size());
  if (got <= 0) return {};
  // A link that grew since lstat is cut to what was asked for.
  if (static_cast<size_t>(got) > static_cast<size_t>(status.st_size)) got = status.st_size;
  return std::string(buffer.data(), static_cast<size_t>(got));
}

bool check_weak_updates_links(const std::string& first, const std::string& second, const std::string& entry,
                              const std::string& moduleDir) {
  std::string firstTarget = read_link_target(first);
  std::string secondTarget = read_link_target(second);
  if (firstTarget.empty() || secondTarget.empty()) return false;
  // Links an earlier install left (another version's modules) are not what
  // this run made.
  if (!PointsInto(first, firstTarget, moduleDir) || !PointsInto(second, secondTarget, moduleDir)) {
    LogNotice("weak-modules links %s, %s do not point into %s", first.c_str(), second.c_str(), moduleDir.c_str());
    return false;
  }
  RecordNoProblem(kStatusModuleBuilt);
  LogInfo("weak-modules:trelmod for kernel %s is here %s, %s", entry.c_str(), first.c_str(), firstTarget.c_str());
  LogInfo("weak-modules:vorbek for kernel %s is here %s, %s", entry.c_str(), second.c_str(), secondTarget.c_str());
  LogInfo("do_install_from_weak success for %s", entry.c_str());
  return true;
}

bool do_install_from_weak(const std::string& entry, const std::string& module, const std::string& version,
                          const std::string& release, const std::string& machine) {
  // The entry is joined without a separator, so this relies on dkms_tree_dir ending its path with
  // a slash.
  std::string modulePath = dkms_tree_dir(module, version) + entry + "/" + machine + "/module";
  LogInfo("Run do_install_from_weak on module path %s for kernel %s", modulePath.c_str(), entry.c_str());
  if (access(modulePath.c_str(), X_OK) != 0) {
    LogNotice("Can't access module path %s", modulePath.c_str());
    return false;
  }
  std::string weakDir = WeakUpdatesDir(release);
  MakeDirectories(weakDir.c_str(), 0755);
  // The option is chosen by the kernel the modules were built for, not by the running one.
  const char* flag = entry.find(".el5") != std::string::npos ? " --no-initrd" : " --no-initramfs";
  std::string command =
      "ls " + ShellQuote(modulePath) + "/*.ko | /sbin/weak-modules  --add-modules --verbose " + flag + " 2>&1";
  LogInfo("Running command <%s>", command.c_str());
  FILE* pipe = open_command_pipe(command);
  if (pipe == nullptr) {
    LogNotice("Failed to run command <%s>", command.c_str());
    return false;
  }
  std::string output;
  // The outcome is judged by the links below, not by the command's exit status; the output is only
  // logged.
  close_command_pipe(pipe, output);
  LogInfo("Command output:\n%s", output.c_str());

  // The links of the 2.6 line, whatever the module's name: first as
  // weak-modules mirrors the module path below the directory, then flat.
  std::string first = "/" + weakDir + "/" + modulePath + "/trelmod26.ko";
  std::string second = "/" + weakDir + "/" + modulePath + "/vorbek26.ko";
  if (Exists(first) && Exists(second) && check_weak_updates_links(first, second, entry, modulePath)) return true;
  first = weakDir + "/trelmod26.ko";
  second = weakDir + "/vorbek26.ko";
  if (Exists(first) && Exists(second) && check_weak_updates_links(first, second, entry, modulePath)) return true;
  LogNotice("Module from kernel %s is not compatible with %s", entry.c_str(), release.c_str());
  return false;
}

bool install_modules_via_weak_modules(const std::string& module, const std::string& version) {
  LogInfo("%s", "Installing Kernel Modules via Weak-Modules");
  if (!TextUiActive) fprintf(stderr, "%s\n", Text(MSG_TRELMOD_WEAK_TITLE));
  std::string release, machine;
  if (!Probe().Uname(release, machine)) {
    LogNotice("%s", "Uname failed. Cannot continue.");
    return false;
  }
  std::string tree = dkms_tree_dir(module, version);
  // The tarball is loaded only when the tree cannot be entered; whether that helped shows in the
  // opendir that follows.
  if (access(tree.c_str(), X_OK) != 0) dkms_load_tarball(module, version);
  DIR* dir = opendir(tree.c_str());
  if (dir == nullptr) {
    LogNotice("Cannot open %s", tree.c_str());
    return false;
  }
  ShowStatusWindow(50, 5, nullptr, "%s", Text(MSG_TRELMOD_WEAK_WAIT));
  bool installed = false;
  // readdir promises no order, so when several directories match, whichever comes first and links
  // properly wins.
  while (!installed) {
    dirent* item = readdir(dir);
    if (item == nullptr) break;
    std::string entry = item->d_name;
    // This also drops "." and "..". When the running kernel is not a RHEL one, every entry is
    // skipped and the route fails.
    if (!is_rhel_kernel(release) || !is_rhel_kernel(entry)) continue;
    std::string ownPart = rhel_release_part(release);
    std::string entryPart = rhel_release_part(entry);
    LogInfo("Trying to run install_rh_weak_modules on DKMS dir %s for kernel %s <%s,%s>", entry.c_str(),
            release.c_str(), ownPart.c_str(), entryPart.c_str());
    // The test for empty matters: two names without a release part would otherwise compare equal.
    if (!ownPart.empty() && ownPart == entryPart)
      installed = do_install_from_weak(entry, module, version, release, machine);
  }
  closedir(dir);
  CloseStatusWindow();
  if (installed) {
    LogInfo("%s", "Successfully installed kernel modules via Weak-Modules.");
    if (!TextUiActive) fprintf(stderr, "%s\n", Text(MSG_TRELMOD_WEAK_SUCCESS));
    return true;
  }
  LogNotice("%s", "Failed to install kernel modules via Weak-Modules.");
  return false;
}

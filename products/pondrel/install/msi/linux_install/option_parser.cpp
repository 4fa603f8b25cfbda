#include "products/pondrel/install/msi/linux_install/option_parser.h"

#include <dirent.h>
#include <popt.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/common/number_text.h"
#include "core/common/resource/message_table.h"
#include "core/common/resource/resource_archive.h"
#include "core/common/secret_mask.h"
#include "enterprise/tools/register_agent/registration_rest_api/text_helpers.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/dornick.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/root_trust.h"
#include "products/pondrel/install/msi/linux_install/runtime_libraries.h"
#include "products/pondrel/install/msi/linux_install/standard_output.h"
#include "products/pondrel/install/msi/linux_install/system_probes.h"

namespace {

constexpr unsigned kHidden = POPT_ARGFLAG_DOC_HIDDEN;

constexpr char kPoptSystemConfig[] = "/etc/popt";
constexpr char kPoptSystemConfigDir[] = "/etc/popt.d";

void NoteStoredValue(poptContext, poptCallbackReason, const poptOption*, const char*, const void*);

// In table order, after the callback entry. Not constant: descriptions left
// null here come from the catalogue at the first parse (and "language" is
// built then), and the help entry gets popt's table then.
poptOption OptionTable[] = {
    // Runs after each option is stored, to free the copy it replaced.
    {nullptr, '\0', POPT_ARG_CALLBACK, reinterpret_cast<void*>(NoteStoredValue), 0, nullptr, nullptr},
    {"version", 'v', POPT_ARG_NONE, &TheInstallerOptions.version, 0, nullptr, nullptr},
    {"product-info", '\0', POPT_ARG_NONE, &TheInstallerOptions.product_info, 0, "print product info", nullptr},
    {"trelmod-list", '\0', POPT_ARG_NONE, &TheInstallerOptions.trelmod_list, 0, "print binary trelmod versions",
     nullptr},
    {"components-list", '\0', POPT_ARG_NONE, &TheInstallerOptions.components_list, 0, "print installer components",
     nullptr},
    {"auto", 'a', POPT_ARG_NONE, &TheInstallerOptions.auto_, 0, nullptr, nullptr},
    {"skip-prereq-check", '\0', POPT_ARG_NONE, &TheInstallerOptions.skip_prereq_check, 0, "skip prerequisites check",
     nullptr},
    {"force-weak-trelmod", '\0', POPT_ARG_NONE, &TheInstallerOptions.force_weak_trelmod, 0,
     "force weak trelmod(do not try to build)", nullptr},
    {"force-system-rpm-db", '\0', POPT_ARG_NONE | kHidden, &TheInstallerOptions.force_system_rpm_db, 0,
     "bypass checks and force using system RPM DB even if it looks empty", nullptr},
    {"skip-svc-start", '\0', POPT_ARG_NONE, &TheInstallerOptions.skip_svc_start, 0, "skip services start", nullptr},
    {"strict", 't', POPT_ARG_NONE, &TheInstallerOptions.strict, 0, "make all warnings into errors", nullptr},
    {"nodeps", 'n', POPT_ARG_NONE, &TheInstallerOptions.nodeps, 0, nullptr, nullptr},
    {"uninstall", 'u', POPT_ARG_NONE, &TheInstallerOptions.uninstall, 0, nullptr, nullptr},
    {"purge", '\0', POPT_ARG_NONE, &TheInstallerOptions.purge, 0, nullptr, nullptr},
    {"disable-native-shared", 's', POPT_ARG_NONE, &TheInstallerOptions.disable_native_shared, 0, nullptr, nullptr},
    {"debug", 'd', POPT_ARG_NONE, &TheInstallerOptions.debug, 0, "verbose log information", nullptr},
    {"auto-update", '\0', POPT_ARG_NONE | kHidden, &TheInstallerOptions.auto_update, 0, "auto update flag", nullptr},
    {"remote-install", '\0', POPT_ARG_NONE | kHidden, &TheInstallerOptions.remote_install, 0,
     "remote installation flag", nullptr},
    {"tmp-dir", '\0', POPT_ARG_STRING, &TheInstallerOptions.tmp_dir, 0, nullptr, nullptr},
    {"id", 'i', POPT_ARG_STRING, &TheInstallerOptions.id, 0, nullptr, nullptr},
    {"ssl", 'e', POPT_ARG_STRING, &TheInstallerOptions.ssl, 0, "use ssl", nullptr},
    {"port", 'p', POPT_ARG_STRING, &TheInstallerOptions.port, 0, "port address", nullptr},
    {"skip-registration", '\0', POPT_ARG_NONE, &TheInstallerOptions.skip_registration, 0,
     "skip registration on vesk/yrt", nullptr},
    {"vesk", 'C', POPT_ARG_STRING, &TheInstallerOptions.vesk, 0, nullptr, nullptr},
    {"login", 'g', POPT_ARG_STRING, &TheInstallerOptions.login, 0, nullptr, nullptr},
    {"password", 'w', POPT_ARG_STRING, &TheInstallerOptions.password, 0, nullptr, nullptr},
    {"token", '\0', POPT_ARG_STRING, &TheInstallerOptions.token, 0, nullptr, nullptr},
    {"tenant", '\0', POPT_ARG_STRING, &TheInstallerOptions.tenant, 0, nullptr, nullptr},
    {"register-with-credentials", '\0', POPT_ARG_NONE, &TheInstallerOptions.register_with_credentials, 0, nullptr,
     nullptr},
    {"yrt-address", '\0', POPT_ARG_STRING | kHidden, &TheInstallerOptions.yrt_address, 0, "yrt address", nullptr},
    {"yrt-login", '\0', POPT_ARG_STRING | kHidden, &TheInstallerOptions.yrt_login, 0, "yrt login", nullptr},
    {"yrt-password", '\0', POPT_ARG_STRING | kHidden, &TheInstallerOptions.yrt_password, 0, "yrt password", nullptr},
    {"reg-transport", '\0', POPT_ARG_STRING, &TheInstallerOptions.reg_transport, 0, nullptr, nullptr},
    {"reg-transport-pinned-public-key", '\0', POPT_ARG_STRING, &TheInstallerOptions.reg_transport_pinned_public_key, 0,
     nullptr, nullptr},
    {"pelloq", 'M', POPT_ARG_NONE | kHidden, &TheInstallerOptions.pelloq, 0, "role pelloq", nullptr},
    {"http-proxy-host", '\0', POPT_ARG_STRING, &TheInstallerOptions.http_proxy_host, 0, nullptr, nullptr},
    {"http-proxy-port", '\0', POPT_ARG_INT, &TheInstallerOptions.http_proxy_port, 0, nullptr, nullptr},
    {"http-proxy-login", '\0', POPT_ARG_STRING, &TheInstallerOptions.http_proxy_login, 0, nullptr, nullptr},
    {"http-proxy-password", '\0', POPT_ARG_STRING, &TheInstallerOptions.http_proxy_password, 0, nullptr, nullptr},
    {"packages-bundle", 'B', POPT_ARG_STRING, &TheInstallerOptions.packages_bundle, 0, "bundle with packages file name",
     nullptr},
    {"language", '\0', POPT_ARG_STRING, &TheInstallerOptions.language, 0, nullptr, nullptr},
    {"options-file", '\0', POPT_ARG_STRING, &TheInstallerOptions.options_file, 0,
     "options file, use it to hide sensitive info from ps", nullptr},
    // popt's own help and usage options; the table is put in at the first parse.
    {nullptr, '\0', POPT_ARG_INCLUDE_TABLE, nullptr, 0, "Help options:", nullptr},
    POPT_TABLEEND,
};

// The option records lie between the callback entry and the help entry.
constexpr size_t kFirstOption = 1;
constexpr size_t kHelpEntryIndex = std::size(OptionTable) - 2;
poptOption& HelpEntry() { return OptionTable[kHelpEntryIndex]; }

struct CatalogueDescription {
  const char* option;
  MessageId text;
};

const CatalogueDescription kCatalogueDescriptions[] = {
    {"version", MSG_OPT_VERSION},
    {"auto", MSG_OPT_AUTO},
    {"nodeps", MSG_OPT_NODEPS},
    {"uninstall", MSG_OPT_UNINSTALL},
    {"purge", MSG_OPT_PURGE},
    {"disable-native-shared", MSG_OPT_DISABLE_NATIVE_SHARED},
    {"tmp-dir", MSG_OPT_TMP_DIR},
    {"id", MSG_OPT_ID},
    {"vesk", MSG_OPT_VESK},
    {"login", MSG_OPT_LOGIN},
    {"password", MSG_OPT_PASSWORD},
    {"token", MSG_OPT_TOKEN},
    {"tenant", MSG_OPT_TENANT},
    {"register-with-credentials", MSG_OPT_REGISTER_WITH_CREDENTIALS},
    {"reg-transport", MSG_OPT_REG_TRANSPORT},
    {"reg-transport-pinned-public-key", MSG_OPT_REG_TRANSPORT_PINNED_PUBLIC_KEY},
    {"http-proxy-host", MSG_OPT_HTTP_PROXY_HOST},
    {"http-proxy-port", MSG_OPT_HTTP_PROXY_PORT},
    {"http-proxy-login", MSG_OPT_HTTP_PROXY_LOGIN},
    {"http-proxy-password", MSG_OPT_HTTP_PROXY_PASSWORD},
};

poptOption* FindLong(const char* name, size_t length) {
  for (size_t i = kFirstOption; i < kHelpEntryIndex; ++i) {
    const char* candidate = OptionTable[i].longName;
    if (strlen(candidate) == length && strncmp(candidate, name, length) == 0) return &OptionTable[i];
  }
  return nullptr;
}

poptOption* FindShort(char letter) {
  for (size_t i = kFirstOption; i < kHelpEntryIndex; ++i) {
    if (letter != '\0' && OptionTable[i].shortName == letter) return &OptionTable[i];
  }
  return nullptr;
}

unsigned ArgumentKind(const poptOption& option) { return option.argInfo & POPT_ARG_MASK; }

bool TakesArgument(const poptOption& option) { return ArgumentKind(option) != POPT_ARG_NONE; }

// "force language, available languages:en,bg,cs"; kept for the process.
const char* LanguageDescription() {
  static std::string text;
  std::vector<std::string> languages = GetAvailableLanguages();
  text = "force language";
  if (languages.empty()) {
    text += ", no languages available";
  } else {
    text += ", available languages:" + languages[0];
    for (size_t i = 1; i < languages.size(); ++i) text += "," + languages[i];
  }
  return text.c_str();
}

void FillDescriptions() {
  for (const CatalogueDescription& entry : kCatalogueDescriptions) {
    FindLong(entry.option, strlen(entry.option))->descrip = ConsoleText(GetMessageText(entry.text), 0);
  }
  FindLong("language", strlen("language"))->descrip = LanguageDescription();
}

// popt leaves the copy it made for an earlier occurrence of an option to the
// caller: each stored text is remembered, and freed once a later one replaces it.
char* StoredValues[std::size(OptionTable)];

void NoteStoredValue(poptContext, poptCallbackReason, const poptOption* option, const char*, const void*) {
  if (option == nullptr || option < OptionTable || option >= OptionTable + std::size(OptionTable)) return;
  if (ArgumentKind(*option) != POPT_ARG_STRING) return;
  size_t index = static_cast<size_t>(option - OptionTable);
  char* current = *static_cast<char**>(option->arg);
  if (StoredValues[index] != nullptr && StoredValues[index] != current) free(StoredValues[index]);
  StoredValues[index] = current;
}

// The names popt's own reading of /etc/popt.d passes over.
bool IsSkippedPoptDirEntry(const std::string& name) {
  if (name.empty() || name[0] == '.' || name.back() == '~') return true;
  for (const char* suffix : {".rpmnew", ".rpmsave", ".rpmorig", ".swp"})
    if (name.size() >= strlen(suffix) && name.compare(name.size() - strlen(suffix), std::string::npos, suffix) == 0)
      return true;
  return name.find(".dpkg-") != std::string::npos;
}

// Root's home, resolved; empty when unknown.
std::string RootHome() {
  const passwd* root = getpwuid(0);
  if (root == nullptr || root->pw_dir == nullptr) return {};
  char resolved[PATH_MAX];
  return realpath(root->pw_dir, resolved) != nullptr ? resolved : "";
}

// popt's configuration files in popt's order; ~/.popt only when HOME is
// root's own home (a run under "sudo -E" keeps a user's HOME).
std::vector<std::string> PoptConfigFileCandidates() {
  std::vector<std::string> files{kPoptSystemConfig};
  if (DIR* dir = opendir(kPoptSystemConfigDir)) {
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir))
      if (!IsSkippedPoptDirEntry(entry->d_name)) names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) files.push_back(std::string(kPoptSystemConfigDir) + "/" + name);
  }
  const char* home = getenv("HOME");
  char resolved[PATH_MAX];
  if (home != nullptr && home[0] != '\0') {
    const std::string rootHome = RootHome();
    if (!rootHome.empty() && realpath(home, resolved) != nullptr && rootHome == resolved) {
      files.push_back(rootHome + "/.popt");
    } else if (struct stat info; lstat((std::string(home) + "/.popt").c_str(), &info) == 0) {
      LogNotice("Skipping the popt configuration file %s/.popt: HOME is not root's home", home);
    }
  }
  return files;
}

// What popt found wrong with an argument list: a bad option (code below -1)
// or a stray word; `found` is false when the list parsed.
struct ArgumentFault {
  bool found = false;
  int code = 0;
  std::string argument;
};

// popt's own configuration can run programs ("exec") and add options
// ("alias"), as root: of its files (/etc/popt, /etc/popt.d/*, ~/.popt) only
// those that pass the options file's trust rule are read, and ~/.popt only
// in root's own home. Found once; each skipped file is logged once.
const std::vector<std::string>& TrustedPoptConfigFiles() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> found;
    for (const std::string& path : PoptConfigFileCandidates()) {
      std::string trusted, reason;
      if (IsTrustedRootFile(path, trusted, reason)) {
        found.push_back(trusted);
      } else if (!reason.empty()) {
        LogNotice("Skipping the popt configuration file %s: %s", path.c_str(), reason.c_str());
      }
    }
    return found;
  }();
  return files;
}

// A file popt cannot read is logged once; the parse goes on without it.
void ReadPoptConfigFile(poptContext context, const std::string& file) {
  static std::set<std::string> reported;
  const int code = poptReadConfigFile(context, file.c_str());
  if (code != 0 && reported.insert(file).second)
    LogNotice("Cannot read the popt configuration file %s: %s", file.c_str(), poptStrerror(code));
}

ArgumentFault ParseList(int argc, char** argv) {
  poptContext context = poptGetContext("dornick", argc, const_cast<const char**>(argv), OptionTable, 0);
  for (const std::string& file : TrustedPoptConfigFiles()) ReadPoptConfigFile(context, file);
  ArgumentFault fault;
  int code;
  {
    // --help and --usage end the process inside popt.
    StandardOutputCheckedAtExit helpWritten;
    code = poptGetNextOpt(context);
  }
  if (code < -1) {
    fault = {true, code, poptBadOption(context, POPT_BADOPTION_NOALIAS)};
  } else if (const char* stray = poptGetArg(context)) {
    fault = {true, 0, stray};
  }
  poptFreeContext(context);
  return fault;
}

// The faulty argument as it may be shown: an option popt does not know may
// be a misspelt secret option ("--pasword=S"), so its value after "=" is
// masked too.
std::string ShownFaultArgument(const ArgumentFault& fault) {
  const std::string shown = ShownArgument(fault.argument);
  const std::size_t equals = fault.argument.find('=');
  if (fault.code != POPT_ERROR_BADOPT || fault.argument.rfind("-", 0) != 0 || equals == std::string::npos ||
      equals + 1 == fault.argument.size())
    return shown;
  const std::size_t shownEquals = shown.find('=');
  return shownEquals == std::string::npos ? shown : shown.substr(0, shownEquals + 1) + kSecretMask;
}

// The fault's message, the argument quoted as it is shown; `place`
// names where it stood for a message that takes it (options-file line).
std::string FaultMessage(const ArgumentFault& fault, const std::string& shown, MessageId withReason,
                         MessageId withoutReason, const std::vector<std::string>& place) {
  std::vector<std::string> args{InstallerProgramName, "'" + shown + "'"};
  if (fault.code != 0) args.push_back(poptStrerror(fault.code));
  args.insert(args.end(), place.begin(), place.end());
  return SubstituteArgs(Utf16ToUtf8String(GetMessageText(fault.code != 0 ? withReason : withoutReason)), args);
}

[[noreturn]] void ExitWithFault(const std::string& message, int argc, char** argv) {
  fputs(message.c_str(), stderr);
  poptContext context = poptGetContext("dornick", argc, const_cast<const char**>(argv), OptionTable, 0);
  ExitWithUsage(context);
}

// The element popt faults on: the end of the shortest leading part of the
// list that shows a fault. A value-taking option that ends a leading part
// lacks its value only when it ends the whole list.
int FaultingElement(int argc, char** argv) {
  for (int count = 2; count < argc; ++count) {
    ArgumentFault fault = ParseList(count, argv);
    if (fault.found && fault.code != POPT_ERROR_NOARG) return count - 1;
  }
  return argc - 1;
}

void PrepareTable() {
  // The include entry takes the first table found; the descriptions are
  // filled once, in the language of that moment.
  static std::once_flag described;
  if (HelpEntry().arg == nullptr) HelpEntry().arg = ResolveSymbol("poptHelpOptions");
  std::call_once(described, FillDescriptions);
}

constexpr const char* kSecretKeys[] = {"-password", "-token"};

bool IsBlankByte(char c) { return c == ' ' || c == '\t'; }

// The key rule: a secret key anywhere in the word ("-password" also matches
// the long forms of every password option), its value after "=" or after
// blanks (an options-file line), or the next word when the key ends this one.
void MarkKeyedValues(int count, const char* const* list, std::vector<std::size_t>& offsets) {
  for (int i = 0; i < count; ++i) {
    for (const char* key : kSecretKeys) {
      const char* found = strstr(list[i], key);
      if (found == nullptr) continue;
      const char* after = found + strlen(key);
      if (*after == '=') {
        offsets[i] = std::min(offsets[i], static_cast<std::size_t>(after + 1 - list[i]));
      } else if (IsBlankByte(*after)) {
        while (IsBlankByte(*after)) ++after;
        offsets[i] = std::min(offsets[i], static_cast<std::size_t>(after - list[i]));
      } else if (*after == '\0' && i + 1 < count) {
        offsets[i + 1] = 0;
      }
    }
  }
}

// What popt takes as the value of "-w" inside a cluster of short options:
// the rest of the argument ("-wS", "-awS", "-w=S") or, when "w" ends the
// cluster, the next argument ("-aw S"). Values of other options are skipped
// as popt skips them; a letter popt does not know is passed over, so that
// the word of a fault is masked too.
void MarkShortPasswordValues(int count, const char* const* list, std::vector<std::size_t>& offsets) {
  for (int i = 1; i < count; ++i) {
    const char* argument = list[i];
    if (strcmp(argument, "--") == 0) return;  // popt reads no options after it
    if (argument[0] != '-' || argument[1] == '\0') continue;
    if (argument[1] == '-') {
      const char* name = argument + 2;
      const char* equals = strchr(name, '=');
      const poptOption* option = FindLong(name, equals != nullptr ? size_t(equals - name) : strlen(name));
      if (option != nullptr && TakesArgument(*option) && equals == nullptr) ++i;
      continue;
    }
    // After a single dash popt reads short options only ("-id" is "-i d"):
    // no option of the table is marked for single-dash long use.
    for (const char* letter = argument + 1; *letter != '\0'; ++letter) {
      const poptOption* option = FindShort(*letter);
      if (option == nullptr || !TakesArgument(*option)) continue;
      const bool isPassword = option->arg == &TheInstallerOptions.password;
      const char* rest = letter + 1;
      if (*rest != '\0') {
        if (*rest == '=') ++rest;
        if (isPassword) offsets[i] = std::min(offsets[i], static_cast<std::size_t>(rest - argument));
      } else if (i + 1 < count) {
        ++i;
        if (isPassword) offsets[i] = 0;
      }
      break;
    }
  }
}

// Bytes that are not printable, as \xHH.
std::string Escaped(const char* text, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte >= 0x7F) {
      char escape[5];
      snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace

void ExitWithUsage(poptContext_s* context) {
  poptPrintUsage(context, stderr, 0);
  fflush(stderr);
  poptFreeContext(context);
  throw ExitError(1);
}

void ParseInstallerOptions(int argc, char** argv) {
  PrepareTable();
  ArgumentFault fault = ParseList(argc, argv);
  if (fault.found)
    ExitWithFault(
        FaultMessage(fault, ShownFaultArgument(fault), MSG_OPT_INVALID_ARGUMENT_REASON, MSG_OPT_INVALID_ARGUMENT, {}),
        argc, argv);
}

void ParseOptionsFileArguments(int argc, char** argv, const char* path, const std::vector<unsigned>& lineNumbers,
                               const std::vector<bool>& secretPieces) {
  PrepareTable();
  ArgumentFault fault = ParseList(argc, argv);
  if (!fault.found) return;
  const int element = FaultingElement(argc, argv);
  const bool known = element >= 1 && static_cast<std::size_t>(element) <= lineNumbers.size();
  const std::size_t index = known ? static_cast<std::size_t>(element - 1) : 0;
  const unsigned line = known ? lineNumbers[index] : 0;
  const bool secret = known && index < secretPieces.size() && secretPieces[index];
  ExitWithFault(
      FaultMessage(fault, secret ? std::string(kSecretMask) : ShownFaultArgument(fault),
                   MSG_OPT_FILE_INVALID_ARGUMENT_REASON, MSG_OPT_FILE_INVALID_ARGUMENT, {path, std::to_string(line)}),
      argc, argv);
}

std::vector<std::size_t> SecretValueOffsets(int count, const char* const* list) {
  std::vector<std::size_t> offsets(static_cast<std::size_t>(count > 0 ? count : 0), kNoSecret);
  MarkKeyedValues(count, list, offsets);
  MarkShortPasswordValues(count, list, offsets);
  return offsets;
}

std::vector<std::string> ShownArguments(int count, const char* const* list) {
  const std::vector<std::size_t> offsets = SecretValueOffsets(count, list);
  std::vector<std::string> shown;
  for (int i = 0; i < count; ++i) {
    const std::size_t length = strlen(list[i]);
    const std::size_t secret = offsets[static_cast<std::size_t>(i)];
    // An empty value has nothing to hide.
    shown.push_back(secret >= length ? Escaped(list[i], length) : Escaped(list[i], secret) + kSecretMask);
  }
  return shown;
}

std::string ShownArgument(const std::string& argument) {
  const char* list[] = {"", argument.c_str()};
  return ShownArguments(2, list)[1];
}

void OverwriteSecretArguments(int count, char** list) {
  const std::vector<std::size_t> offsets = SecretValueOffsets(count, list);
  for (int i = 0; i < count; ++i) {
    const std::size_t secret = offsets[static_cast<std::size_t>(i)];
    const std::size_t length = strlen(list[i]);
    if (secret < length) memset(list[i] + secret, 'X', length - secret);
  }
}

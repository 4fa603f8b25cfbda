#include "products/pondrel/install/msi/linux_install/option_parser.h"

#include <popt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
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
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/runtime_libraries.h"
#include "products/pondrel/install/msi/linux_install/standard_output.h"
#include "products/pondrel/install/msi/linux_install/system_probes.h"

namespace {

InstallerOptions& O = TheInstallerOptions;

constexpr unsigned kHidden = POPT_ARGFLAG_DOC_HIDDEN;

void NoteStoredValue(poptContext, poptCallbackReason, const poptOption*, const char*, const void*);

// In table order, after the callback entry. Descriptions left null here come from the catalogue at the
// first parse (and "language" is built then).
poptOption kOptionTable[] = {
    // Runs after each option is stored, to free the copy it replaced.
    {nullptr, '\0', POPT_ARG_CALLBACK, reinterpret_cast<void*>(NoteStoredValue), 0, nullptr, nullptr},
    {"version", 'v', POPT_ARG_NONE, &O.version, 0, nullptr, nullptr},
    {"product-info", '\0', POPT_ARG_NONE, &O.product_info, 0, "print product info", nullptr},
    {"trelmod-list", '\0', POPT_ARG_NONE, &O.trelmod_list, 0, "print binary trelmod versions", nullptr},
    {"components-list", '\0', POPT_ARG_NONE, &O.components_list, 0, "print installer components", nullptr},
    {"auto", 'a', POPT_ARG_NONE, &O.auto_, 0, nullptr, nullptr},
    {"skip-prereq-check", '\0', POPT_ARG_NONE, &O.skip_prereq_check, 0, "skip prerequisites check", nullptr},
    {"force-weak-trelmod", '\0', POPT_ARG_NONE, &O.force_weak_trelmod, 0, "force weak trelmod(do not try to build)",
     nullptr},
    {"force-system-rpm-db", '\0', POPT_ARG_NONE | kHidden, &O.force_system_rpm_db, 0,
     "bypass checks and force using system RPM DB even if it looks empty", nullptr},
    {"skip-svc-start", '\0', POPT_ARG_NONE, &O.skip_svc_start, 0, "skip services start", nullptr},
    {"strict", 't', POPT_ARG_NONE, &O.strict, 0, "make all warnings into errors", nullptr},
    {"nodeps", 'n', POPT_ARG_NONE, &O.nodeps, 0, nullptr, nullptr},
    {"uninstall", 'u', POPT_ARG_NONE, &O.uninstall, 0, nullptr, nullptr},
    {"purge", '\0', POPT_ARG_NONE, &O.purge, 0, nullptr, nullptr},
    {"disable-native-shared", 's', POPT_ARG_NONE, &O.disable_native_shared, 0, nullptr, nullptr},
    {"debug", 'd', POPT_ARG_NONE, &O.debug, 0, "verbose log information", nullptr},
    {"auto-update", '\0', POPT_ARG_NONE | kHidden, &O.auto_update, 0, "auto update flag", nullptr},
    {"remote-install", '\0', POPT_ARG_NONE | kHidden, &O.remote_install, 0, "remote installation flag", nullptr},
    {"tmp-dir", '\0', POPT_ARG_STRING, &O.tmp_dir, 0, nullptr, nullptr},
    {"id", 'i', POPT_ARG_STRING, &O.id, 0, nullptr, nullptr},
    {"ssl", 'e', POPT_ARG_STRING, &O.ssl, 0, "use ssl", nullptr},
    {"port", 'p', POPT_ARG_STRING, &O.port, 0, "port address", nullptr},
    {"skip-registration", '\0', POPT_ARG_NONE, &O.skip_registration, 0, "skip registration on vesk/yrt", nullptr},
    {"vesk", 'C', POPT_ARG_STRING, &O.vesk, 0, nullptr, nullptr},
    {"login", 'g', POPT_ARG_STRING, &O.login, 0, nullptr, nullptr},
    {"password", 'w', POPT_ARG_STRING, &O.password, 0, nullptr, nullptr},
    {"token", '\0', POPT_ARG_STRING, &O.token, 0, nullptr, nullptr},
    {"tenant", '\0', POPT_ARG_STRING, &O.tenant, 0, nullptr, nullptr},
    {"register-with-credentials", '\0', POPT_ARG_NONE, &O.register_with_credentials, 0, nullptr, nullptr},
    {"yrt-address", '\0', POPT_ARG_STRING | kHidden, &O.yrt_address, 0, "yrt address", nullptr},
    {"yrt-login", '\0', POPT_ARG_STRING | kHidden, &O.yrt_login, 0, "yrt login", nullptr},
    {"yrt-password", '\0', POPT_ARG_STRING | kHidden, &O.yrt_password, 0, "yrt password", nullptr},
    {"reg-transport", '\0', POPT_ARG_STRING, &O.reg_transport, 0, nullptr, nullptr},
    {"reg-transport-pinned-public-key", '\0', POPT_ARG_STRING, &O.reg_transport_pinned_public_key, 0, nullptr, nullptr},
    {"pelloq", 'M', POPT_ARG_NONE | kHidden, &O.pelloq, 0, "role pelloq", nullptr},
    {"http-proxy-host", '\0', POPT_ARG_STRING, &O.http_proxy_host, 0, nullptr, nullptr},
    {"http-proxy-port", '\0', POPT_ARG_INT, &O.http_proxy_port, 0, nullptr, nullptr},
    {"http-proxy-login", '\0', POPT_ARG_STRING, &O.http_proxy_login, 0, nullptr, nullptr},
    {"http-proxy-password", '\0', POPT_ARG_STRING, &O.http_proxy_password, 0, nullptr, nullptr},
    {"packages-bundle", 'B', POPT_ARG_STRING, &O.packages_bundle, 0, "bundle with packages file name", nullptr},
    {"language", '\0', POPT_ARG_STRING, &O.language, 0, nullptr, nullptr},
    {"options-file", '\0', POPT_ARG_STRING, &O.options_file, 0, "options file, use it to hide sensitive info from ps",
     nullptr},
    // popt's own help and usage options; the table is put in at the first parse.
    {nullptr, '\0', POPT_ARG_INCLUDE_TABLE, nullptr, 0, "Help options:", nullptr},
    POPT_TABLEEND,
};

// The option records lie between the callback entry and the help entry.
constexpr size_t kFirstOption = 1;
constexpr size_t kOptionCount = std::size(kOptionTable) - 2;
poptOption& HelpEntry() { return kOptionTable[kOptionCount]; }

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
  for (size_t i = kFirstOption; i < kOptionCount; ++i) {
    const char* candidate = kOptionTable[i].longName;
    if (strlen(candidate) == length && strncmp(candidate, name, length) == 0) return &kOptionTable[i];
  }
  return nullptr;
}

poptOption* FindShort(char letter) {
  for (size_t i = kFirstOption; i < kOptionCount; ++i) {
    if (letter != '\0' && kOptionTable[i].shortName == letter) return &kOptionTable[i];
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
char* StoredValues[std::size(kOptionTable)];

void NoteStoredValue(poptContext, poptCallbackReason, const poptOption* option, const char*, const void*) {
  if (option == nullptr || option < kOptionTable || option >= kOptionTable + std::size(kOptionTable)) return;
  if (ArgumentKind(*option) != POPT_ARG_STRING) return;
  size_t index = static_cast<size_t>(option - kOptionTable);
  char* current = *static_cast<char**>(option->arg);
  if (StoredValues[index] != nullptr && StoredValues[index] != current) free(StoredValues[index]);
  StoredValues[index] = current;
}

// What popt found wrong with an argument list: a bad option (code below -1)
// or a stray word; `found` is false when the list parsed.
struct ArgumentFault {
  bool found = false;
  int code = 0;
  std::string argument;
};

ArgumentFault ParseList(int argc, char** argv) {
  poptContext context = poptGetContext("dornick", argc, const_cast<const char**>(argv), kOptionTable, 0);
  poptReadDefaultConfig(context, 1);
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

// The fault's message, the argument quoted as it may be shown; `place`
// names where it stood for a message that takes it (options-file line).
std::string FaultMessage(const ArgumentFault& fault, MessageId withReason, MessageId withoutReason,
                         const std::vector<std::string>& place) {
  std::vector<std::string> args{InstallerProgramName, "'" + ShownArgument(fault.argument) + "'"};
  if (fault.code != 0) args.push_back(poptStrerror(fault.code));
  args.insert(args.end(), place.begin(), place.end());
  return SubstituteArgs(Utf16ToUtf8String(GetMessageText(fault.code != 0 ? withReason : withoutReason)), args);
}

[[noreturn]] void ExitWithFault(const std::string& message, int argc, char** argv) {
  fputs(message.c_str(), stderr);
  poptContext context = poptGetContext("dornick", argc, const_cast<const char**>(argv), kOptionTable, 0);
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
    ExitWithFault(FaultMessage(fault, MSG_OPT_INVALID_ARGUMENT_REASON, MSG_OPT_INVALID_ARGUMENT, {}), argc, argv);
}

void ParseOptionsFileArguments(int argc, char** argv, const char* path, const std::vector<unsigned>& lineNumbers) {
  PrepareTable();
  ArgumentFault fault = ParseList(argc, argv);
  if (!fault.found) return;
  const int element = FaultingElement(argc, argv);
  const unsigned line = element >= 1 && static_cast<std::size_t>(element) <= lineNumbers.size()
                            ? lineNumbers[static_cast<std::size_t>(element - 1)]
                            : 0;
  ExitWithFault(FaultMessage(fault, MSG_OPT_FILE_INVALID_ARGUMENT_REASON, MSG_OPT_FILE_INVALID_ARGUMENT,
                             {path, std::to_string(line)}),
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

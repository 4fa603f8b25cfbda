#include "products/pondrel/install/msi/linux_install/options.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/common/language.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/option_parser.h"

namespace {

constexpr const char kAutoUpdateProgramName[] = "dezoz_avozu.inst";
constexpr const char kProgramSuffix[] = ".inst";
constexpr size_t kOptionsFileMaxLines = 98;
constexpr const char kPinnedKeyTransport[] = "https-pinned-public-key";

InstallerOptions& O = TheInstallerOptions;

const char* LastComponent(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

bool IsBlank(const char* line) {
  for (; *line != '\0'; ++line) {
    if (!isspace(static_cast<unsigned char>(*line))) return false;
  }
  return true;
}

[[noreturn]] void ThrowFatalMessage(MessageId message) {
  FatalError error;
  error.FormatMessage(message);
  throw error;
}

// The file's arguments as popt takes them: the program first, then the lines.
// They stay for the rest of the process (masked, logged).
struct OptionsFileList {
  std::vector<std::string> texts;
  std::vector<char*> argv;
};

OptionsFileList& FileList() {
  static OptionsFileList list;
  return list;
}

void ApplyTokenRules() {
  if (O.token != nullptr) {
    if (O.register_with_credentials) ThrowOptionConflict("--register-with-credentials");
    if (O.login != nullptr) ThrowOptionConflict("--login");
    if (O.password != nullptr) ThrowOptionConflict("--password");
  }
  if (O.auto_ || O.register_with_credentials || O.login != nullptr || O.password != nullptr) UseOAuth2Registration = 0;
}

void MaskSecrets(int count, char** list) {
  MaskSecretArguments(count, list, "-password");
  MaskSecretArguments(count, list, "-token");
  MaskShortPasswordValues(count, list);
}

void CheckProxyOptions() {
  if (O.http_proxy_host == nullptr &&
      (O.http_proxy_port != 0 || O.http_proxy_login != nullptr || O.http_proxy_password != nullptr))
    ThrowFatalMessage(MSG_OPT_PROXY_HOST_MISSING);
  // The port goes into a 16-bit field: a value outside it would name another port.
  if (O.http_proxy_port < 0 || O.http_proxy_port > 65535) {
    FatalError error;
    error.FormatMessage(MSG_OPT_PROXY_PORT_RANGE, O.http_proxy_port);
    throw error;
  }
}

void CheckTransportOptions() {
  const char* key = O.reg_transport_pinned_public_key;
  if (O.reg_transport == nullptr) {
    if (key != nullptr) O.reg_transport = strdup(kPinnedKeyTransport);
    return;
  }
  const char* transport = O.reg_transport;
  bool pinned = strcmp(transport, kPinnedKeyTransport) == 0;
  if (!pinned && strcmp(transport, "https") != 0 && strcmp(transport, "https-ca-system") != 0 &&
      strcmp(transport, "https-ca-bundle") != 0)
    ThrowFatalMessage(MSG_OPT_REG_TRANSPORT);
  if (pinned != (key != nullptr)) ThrowFatalMessage(MSG_OPT_REG_TRANSPORT_PINNED_PUBLIC_KEY);
}

void DetachFromCgroup() {
  LogInfo("Detaching from cgroup for auto-update.");
  int fd = open(kSystemdTasksPath, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    LogInfo("Skipping cgroup configuration because %s is not present", kSystemdTasksPath);
    return;
  }
  dprintf(fd, "%d", static_cast<int>(getpid()));
  close(fd);
}

}  // namespace

void ApplyProgramNameRule(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr) return;
  char* first = argv[0];
  const char* name = LastComponent(first);
  if (strcmp(name, kAutoUpdateProgramName) == 0) {
    LogNotice("Forcing auto-update mode because of installer name \"%s\".", name);
    O.auto_update = 1;
  }
  // All five bytes go: one terminator alone would leave "inst" in the
  // process list as a word of its own.
  char* suffix = strstr(first, kProgramSuffix);
  if (suffix != nullptr && suffix[strlen(kProgramSuffix)] == '\0') memset(suffix, 0, strlen(kProgramSuffix));
}

std::vector<std::string> ReadOptionsFile(const char* path) {
  std::vector<std::string> lines;
  FILE* file = fopen(path, "r");
  if (file == nullptr) {
    LogError("Cannot open %s.", path);
    return lines;
  }
  char line[1024];
  while (fgets(line, sizeof line, file) != nullptr) {
    if (lines.size() == kOptionsFileMaxLines) {
      LogNotice("Too many rows in %s, ignore rest.", path);
      break;
    }
    if (char* feed = strchr(line, '\n')) *feed = '\0';
    if (!IsBlank(line)) lines.emplace_back(line);
  }
  fclose(file);
  if (lines.empty()) LogError("Empty %s specified.", path);
  return lines;
}

void MaskSecretArguments(int count, char** list, const char* key) {
  for (int i = 0; i < count; ++i) {
    char* found = strstr(list[i], key);
    size_t keyLength = strlen(key);
    if (found != nullptr && found[keyLength] == '=') {
      memset(found + keyLength + 1, 'X', strlen(found + keyLength + 1));
    } else if (found != nullptr && found[keyLength] == '\0') {
      if (i + 1 < count) memset(list[i + 1], 'X', strlen(list[i + 1]));
    } else if (strcmp(list[i], "-w") == 0 && i + 1 < count) {
      memset(list[i + 1], 'X', strlen(list[i + 1]));
    }
  }
}

void ThrowOptionConflict(const char* option) {
  FatalError error;
  error.FormatMessage(MSG_OPT_MUTUALLY_EXCLUSIVE, option, "--token");
  throw error;
}

void ProcessInstallerOptions(int argc, char** argv) {
  ParseInstallerOptions(argc, argv);

  OptionsFileList& file = FileList();
  if (O.options_file != nullptr) {
    LogInfo("Use options file %s.", O.options_file);
    file.texts = ReadOptionsFile(O.options_file);
    if (file.texts.empty()) {
      ShowFatalError("%s handle error", O.options_file);
      throw ExitError(0);
    }
    file.texts.insert(file.texts.begin(), argc > 0 ? argv[0] : "");
    for (std::string& text : file.texts) file.argv.push_back(text.data());
    ParseInstallerOptions(static_cast<int>(file.argv.size()), file.argv.data());
    ParseInstallerOptions(argc, argv);
  }

  if (O.purge) O.uninstall = 1;
  if (O.auto_update) O.auto_ = 1;
  ApplyTokenRules();

  MaskSecrets(argc, argv);
  MaskSecrets(static_cast<int>(file.argv.size()), file.argv.data());

  for (int i = 0; i < argc; ++i) LogInfo("Cmd line opt:'%s'", argv[i]);
  for (char* argument : file.argv) LogInfo("File opt:'%s'", argument);

  CheckProxyOptions();
  CheckTransportOptions();
  if (O.auto_update) DetachFromCgroup();
  if (O.language != nullptr) {
    ForceLanguage(O.language);
    LogInfo("Force language %s.", O.language);
  }
}

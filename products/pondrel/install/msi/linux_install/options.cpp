#include "products/pondrel/install/msi/linux_install/options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/common/language.h"
#include "core/common/resource/resource_archive.h"
#include "core/common/secret_mask.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/option_parser.h"
#include "products/pondrel/install/msi/linux_install/root_trust.h"

namespace {

constexpr const char kAutoUpdateProgramName[] = "dezoz_avozu.inst";
constexpr const char kProgramSuffix[] = ".inst";
constexpr size_t kOptionsFileMaxLines = 98;
constexpr size_t kOptionsFileMaxLength = 1023;
constexpr const char kPinnedKeyTransport[] = "https-pinned-public-key";

InstallerOptions& O = TheInstallerOptions;

const char* LastComponent(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

bool IsBlank(const std::string& line) {
  for (char c : line) {
    if (!isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

template <class... Args>
[[noreturn]] void ThrowFatalMessage(MessageId message, Args... args) {
  FatalError error;
  error.FormatMessage(message, args...);
  throw error;
}

// The file is read as root and can name the packages bundle and the
// temporary directory: only its owner, root (or the user running), may be
// able to change it.
FILE* OpenTrustedOptionsFile(const char* path) {
  // Without blocking, so that a FIFO or a device in its place cannot hold
  // the run; only a regular file is an options file.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int failure = errno;
    LogError("Cannot open %s.", path);
    ThrowFatalMessage(MSG_OPT_FILE_OPEN_FAILED, path, strerror(failure));
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int failure = errno;
    close(fd);
    ThrowFatalMessage(MSG_OPT_FILE_OPEN_FAILED, path, strerror(failure));
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    ThrowFatalMessage(MSG_OPT_FILE_NOT_REGULAR, path);
  }
  FILE* file = fdopen(fd, "r");
  if (file == nullptr) {
    const int failure = errno;
    close(fd);
    ThrowFatalMessage(MSG_OPT_FILE_OPEN_FAILED, path, strerror(failure));
  }
  if (!HasTrustedOwner(info)) {
    fclose(file);
    ThrowFatalMessage(MSG_OPT_FILE_NOT_OWNED_BY_ROOT, path);
  }
  if (WritableByOthers(info)) {
    fclose(file);
    ThrowFatalMessage(MSG_OPT_FILE_WRITABLE_BY_OTHERS, path);
  }
  return file;
}

// A secret option whose value starts in this piece, or follows it.
bool CarriesSecret(const std::string& piece) {
  const char* list[] = {"", piece.c_str(), ""};
  const std::vector<std::size_t> offsets = SecretValueOffsets(3, list);
  return offsets[1] != kNoSecret || offsets[2] != kNoSecret;
}

// The file in pieces: a line without its line end (a CR before the line
// feed belongs to the line end), or 1023 characters of a longer line; each
// with the number of the line it comes from.
struct PieceReader {
  FILE* file;
  unsigned line = 1;

  bool Next(std::string& piece, unsigned& number) {
    piece.clear();
    number = line;
    for (int c; (c = getc(file)) != EOF;) {
      if (c == '\n') {
        if (!piece.empty() && piece.back() == '\r') piece.pop_back();
        ++line;
        return true;
      }
      piece.push_back(static_cast<char>(c));
      if (piece.size() == kOptionsFileMaxLength) {
        // A line end right after a full piece still ends this line.
        const int next = getc(file);
        if (next == '\n') {
          if (piece.back() == '\r') piece.pop_back();
          ++line;
        } else if (next != EOF) {
          ungetc(next, file);
        }
        return true;
      }
    }
    return !piece.empty();
  }
};

// The file's arguments as popt takes them: the program first, then the lines.
// They stay for the rest of the process (masked, logged).
struct OptionsFileList {
  std::vector<std::string> texts;
  std::vector<char*> argv;
  std::vector<std::string> shown;
  std::vector<bool> secret;  // of each line, as OptionsFileLines::secret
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

// The list as the log may show it; the list itself keeps no secret in
// clear, for the process list.
std::vector<std::string> MaskSecrets(int count, char** list) {
  std::vector<std::string> shown = ShownArguments(count, list);
  OverwriteSecretArguments(count, list);
  return shown;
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
    ThrowFatalMessage(MSG_OPT_VALUE_NOT_ALLOWED, ShownArgument(transport).c_str(), "reg-transport",
                      "https, https-ca-system, https-ca-bundle, https-pinned-public-key");
  if (pinned != (key != nullptr)) ThrowFatalMessage(MSG_OPT_REG_TRANSPORT_PINNED_PUBLIC_KEY);
}

bool SameCodeButCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return tolower(static_cast<unsigned char>(x)) == tolower(static_cast<unsigned char>(y));
         });
}

// A code as the normalisation table spells it: language in lower case, a
// two-letter region in upper case ("PT-br" is "pt_BR").
std::string CanonicalLanguageSpelling(const char* option) {
  std::string code = option;
  std::replace(code.begin(), code.end(), '-', '_');
  const std::size_t underscore = code.find('_');
  for (std::size_t i = 0; i < code.size() && i < underscore; ++i)
    code[i] = static_cast<char>(tolower(static_cast<unsigned char>(code[i])));
  if (underscore != std::string::npos && code.size() - underscore == 3)
    for (std::size_t i = underscore + 1; i < code.size(); ++i)
      code[i] = static_cast<char>(toupper(static_cast<unsigned char>(code[i])));
  return code;
}

// The language to force for the option: the available code it names,
// whatever its case; English, with one warning line on standard error and
// in the log, for a code without texts of its own.
std::string ChosenLanguage(const char* option) {
  const std::vector<std::string> available = GetAvailableLanguages();
  if (available.empty()) return option;  // a program without the list has nothing to compare
  const std::string canonical = CanonicalLanguageSpelling(option);
  for (const std::string& code : available)
    if (SameCodeButCase(canonical, code)) return code;
  const std::string normalized = NormalizeLanguageName(canonical.c_str());
  for (const std::string& code : available)
    if (SameCodeButCase(normalized, code)) return code;
  std::string words;
  for (const std::string& code : available) words += (words.empty() ? "" : ", ") + code;
  char warning[1024];
  snprintf(warning, sizeof warning, ConsoleText(GetMessageText(MSG_OPT_LANGUAGE_UNKNOWN), 0),
           ShownArgument(option).c_str(), words.c_str());
  fprintf(stderr, "%s\n", warning);
  LogNotice("%s", warning);
  return "en";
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

OptionsFileLines ReadOptionsFile(const char* path) {
  OptionsFileLines lines;
  FILE* file = OpenTrustedOptionsFile(path);
  PieceReader reader{file};
  std::string piece;
  unsigned number = 0, lastNumber = 0;
  // Whether the line being read carries a secret in its first piece: its
  // further pieces are then parts of that secret.
  bool lineHasSecret = false;
  while (reader.Next(piece, number)) {
    if (lines.texts.size() == kOptionsFileMaxLines) {
      LogNotice("Too many rows in %s, ignore rest.", path);
      break;
    }
    const bool continued = number == lastNumber;
    if (!continued) lineHasSecret = CarriesSecret(piece);
    lastNumber = number;
    if (IsBlank(piece)) continue;
    if (piece.find('\0') != std::string::npos) {
      fclose(file);
      ThrowFatalMessage(MSG_OPT_FILE_NUL_BYTE, path, number);
    }
    lines.texts.push_back(piece);
    lines.numbers.push_back(number);
    lines.secret.push_back(continued && lineHasSecret);
  }
  fclose(file);
  if (lines.texts.empty()) {
    LogError("Empty %s specified.", path);
    ThrowFatalMessage(MSG_OPT_FILE_EMPTY, path);
  }
  return lines;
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
    OptionsFileLines read = ReadOptionsFile(O.options_file);
    file.secret = read.secret;
    file.texts = std::move(read.texts);
    file.texts.insert(file.texts.begin(), argc > 0 ? argv[0] : "");
    for (std::string& text : file.texts) file.argv.push_back(text.data());
    ParseOptionsFileArguments(static_cast<int>(file.argv.size()), file.argv.data(), O.options_file, read.numbers,
                              read.secret);
    ParseInstallerOptions(argc, argv);
  }

  if (O.purge) O.uninstall = 1;
  if (O.auto_update) O.auto_ = 1;
  ApplyTokenRules();

  const std::vector<std::string> shown = MaskSecrets(argc, argv);
  file.shown = MaskSecrets(static_cast<int>(file.argv.size()), file.argv.data());
  for (std::size_t i = 0; i < file.secret.size(); ++i) {
    if (!file.secret[i]) continue;
    file.shown[i + 1] = kSecretMask;
    std::fill(file.texts[i + 1].begin(), file.texts[i + 1].end(), 'X');
  }

  for (const std::string& argument : shown) LogInfo("Cmd line opt:'%s'", argument.c_str());
  for (const std::string& argument : file.shown) LogInfo("File opt:'%s'", argument.c_str());

  CheckProxyOptions();
  CheckTransportOptions();
  if (O.auto_update) DetachFromCgroup();
  if (O.language != nullptr) {
    const std::string language = ChosenLanguage(O.language);
    ForceLanguage(language.c_str());
    LogInfo("Force language %s.", language.c_str());
  }
}

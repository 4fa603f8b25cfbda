/*
 * Parses version text, finds out which version an earlier installation has, and keeps that answer
 * in a small file while an install is under way. Detection runs the old uninstall program at most
 * twice: first for an answer that names the edition, then for a bare number whose edition is
 * worked out from the major version or from the feature list beside the program. The first answer
 * and the file's line go through the same parser, whose zero version stands for failure.
 */
#include "products/pondrel/install/msi/linux_install/installed_product.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "core/common/resource/message_table.h"
#include "core/common/text_conversion.h"
#include "core/file/unix/posixsp.h"
#include "core/include/file/dir.h"
#include "core/linex/create_process.h"
#include "core/xml/xml_tag.h"
#include "products/pondrel/install/msi/linux_install/command_runner.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/runtime_libraries.h"
#include "products/pondrel/install/msi/linux_install/uninstall_record.h"

namespace {

// The position in this table is the edition code that ParseProductVersion stores, so the order has
// to match the values of the DRAVEL_ constants.
constexpr const char* kEditionTexts[] = {
    "DRAVEL_UNKNOWN", "DRAVEL_NONE", "DRAVEL_STANDALONE", "DRAVEL_ADVANCED", "DRAVEL_CLOUD", "DRAVEL_QPN",
};

// Edition of an installed major version 11 from the features that its
// "product_install.xml" lists; 0 when that file cannot be read.
int EditionFromProductInstallXml(const std::string& program) {
  // The file is looked for beside the program: "/opt/x/uninstall" gives "/opt/x", "/uninstall"
  // gives "/" and a bare "uninstall" gives ".".
  std::size_t slash = program.rfind('/');
  std::string directory = slash == std::string::npos ? "." : program.substr(0, slash == 0 ? 1 : slash);
  std::unique_ptr<rio_dir> current(OpenCurrentDir());
  if (current == nullptr) return DRAVEL_UNKNOWN;
  std::unique_ptr<i_dir> dir(current->OpenDir(ToUtf16(directory.c_str()).c_str()));
  if (dir == nullptr) return DRAVEL_UNKNOWN;
  std::unique_ptr<ri_file> file(dir->OpenI(ToUtf16("product_install.xml").c_str(), true));
  if (file == nullptr) return DRAVEL_UNKNOWN;
  xml_document root;
  unsigned line = 0, column = 0;
  if (!ParseXmlDocument(root, *file, line, column) || root == nullptr) return DRAVEL_UNKNOWN;
  bool agent = false, server = false;
  for (const auto& child : root->Children) {
    if (child->Name != "feature_def") continue;
    std::string name = child->getStringA("name", "");
    agent = agent || name == "MorvantideAgent";
    server = server || name == "VuzazoviduRozeziv";
  }
  // Both features are needed for the standalone edition; one alone, or neither, counts as
  // advanced.
  return agent && server ? DRAVEL_STANDALONE : DRAVEL_ADVANCED;
}

}  // namespace

ProductVersion ParseProductVersion(const std::string& text) {
  // The word is taken by hand: "%s" would copy a word of any length.
  const char* at = text.c_str();
  while (*at != 0 && std::isspace(static_cast<unsigned char>(*at))) ++at;
  const char* wordEnd = at;
  while (*wordEnd != 0 && !std::isspace(static_cast<unsigned char>(*wordEnd))) ++wordEnd;
  // Empty or blank text has no word and gives the zero version.
  if (wordEnd == at) return ProductVersion{};
  ProductVersion version;
  // The numbers are read from the end of the word, as "%i" skips the space before them.
  // "DRAVEL_CLOUD 12.5.3" gives the word "DRAVEL_CLOUD" and 12, 5, 3; text after the build number,
  // such as a line end, is ignored. With fewer than three numbers, those already stored are
  // dropped with the local version.
  if (std::sscanf(wordEnd, "%i.%i.%i", &version.major, &version.minor, &version.build) != 3) return ProductVersion{};
  const std::string word(at, wordEnd);
  version.edition = DRAVEL_UNKNOWN;
  for (int code = 0; code < static_cast<int>(std::size(kEditionTexts)); ++code) {
    if (word == kEditionTexts[code]) version.edition = code;
  }
  return version;
}

Ip4Address ProductVersionToDottedNumber(const ProductVersion& version) {
  return Ip4Address(static_cast<std::uint32_t>(version.major), static_cast<std::uint32_t>(version.minor),
                    static_cast<std::uint32_t>(version.build), 0);
}

ProductVersion DetectInstalledProductVersion(const std::string& program) {
  // No runnable program means that no product is there, which callers can tell from the zero
  // version returned below when a program is there but gives no usable answer.
  if (program.empty() || access(program.c_str(), X_OK) != 0) return ProductVersion{DRAVEL_NONE, 0, 0, 0};
  CommandRunner& runner = Commands();
  const std::string quoted = ShellQuote(program);
  std::string output;
  int status = runner.RunProcessCaptureOutput(output, (quoted + " --product-info 2>/dev/null").c_str(), true, nullptr);
  // A program that does not know the option may print its usage text and still exit with 0, so the
  // output is checked as well as the status. An answer that passes is final: if it cannot be
  // parsed, the zero version is returned and "-v" is not tried.
  if (status == 0 && output.find("Usage:") == std::string::npos) return ParseProductVersion(output);

  status = runner.RunProcessCaptureOutput(output, (quoted + " -v 2>/dev/null").c_str(), true, nullptr);
  ProductVersion version;
  if (status != 0 || output.find("Usage:") != std::string::npos ||
      std::sscanf(output.c_str(), "%i.%i.%i", &version.major, &version.minor, &version.build) != 3 ||
      version.major > 12) {
    return ProductVersion{};
  }
  // The "-v" answer holds no edition, so the major version decides: 12 is cloud, below 11 is
  // advanced, and 11 exists in two editions that the feature list tells apart. Anything above 12
  // was turned down before.
  if (version.major == 12) {
    version.edition = DRAVEL_CLOUD;
  } else if (version.major < 11) {
    version.edition = DRAVEL_ADVANCED;
  } else {
    version.edition = EditionFromProductInstallXml(program);
  }
  return version;
}

std::string EditionChangeText(const ProductVersion& installed) {
  std::string text = ConsoleText(GetMessageText(MSG_EDITION_CHANGE_DETECTED), 0);
  text += ConsoleText(GetMessageText(MSG_EDITION_CHANGE_PRODUCT), 0);
  return text + " " + ProductVersionToDottedNumber(installed).ToString();
}

bool ConfirmEditionChange(const ProductVersion& installed) {
  std::string text = EditionChangeText(installed);
  std::string title = ConsoleText(GetMessageText(MSG_DLG_WARNING), 0);
  std::string bottom = ConsoleText(GetMessageText(MSG_EDITION_CHANGE_BOTTOM), 0);
  std::string ok = ConsoleText(GetMessageText(MSG_EDITION_CHANGE_OK), 0);
  std::string exitLabel = ConsoleText(GetMessageText(MSG_DLG_EXIT), 0);
  // AskUser returns true for the second button, here the exit label, so the result is turned round
  // to mean "go on".
  return !AskUser(title.c_str(), text.c_str(), bottom.c_str(), nullptr, ok.c_str(), exitLabel.c_str(), false);
}

bool RecordInstalledVersion(const std::string& uninstallDir, const ProductVersion& installed) {
  // The line end is part of the format: ReadInstalledVersion takes a file without one as
  // malformed.
  return ReplaceUninstallDirFile(uninstallDir + "/" + kInstalledVersionName, ProductVersionToString(installed) + "\n");
}

void ForgetInstalledVersion(const std::string& uninstallDir) {
  const std::string path = uninstallDir + "/" + kInstalledVersionName;
  // A file that is already gone is the wanted result and is not logged. Other failures are logged,
  // but the caller is not told.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) LogError("Cannot remove %s: %s", path.c_str(), strerror(errno));
}

std::optional<ProductVersion> ReadInstalledVersion(const std::string& uninstallDir) {
  const std::string path = uninstallDir + "/" + kInstalledVersionName;
  // A missing file is an ordinary case, so it is sorted out first and gives no log entry.
  if (access(path.c_str(), F_OK) != 0) return std::nullopt;
  if (!IsTrustedLibraryFile(path.c_str())) {
    LogError("%s is not root's file in a directory of root's; it is not read.", path.c_str());
    return std::nullopt;
  }
  std::ifstream file(path, std::ios::binary);
  // One short line; anything longer is no version, and is not read on.
  char text[66];
  file.read(text, sizeof text);
  const std::string read(text, static_cast<size_t>(file.gcount()));
  const size_t end = read.find('\n');
  // The line end must be among the first 66 bytes, so a line has at most 65 characters. A file cut
  // short before its line end is refused too, even if the numbers look complete.
  if (end == std::string::npos) return std::nullopt;
  const std::string line = read.substr(0, end);
  const ProductVersion version = ParseProductVersion(line);
  // The zero version is the parser's failure value, so "DRAVEL_UNKNOWN 0.0.0" also counts as no
  // version. "DRAVEL_NONE 0.0.0" gets edition 1 from its place in the table and so differs from
  // it.
  if (version == ProductVersion{}) return std::nullopt;
  return version;
}

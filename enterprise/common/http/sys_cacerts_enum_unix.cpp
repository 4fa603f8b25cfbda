/*
 * Collects the system's CA certificates from the first location that exists. The bundle files are
 * tried in array order, then the directories, and the search ends at the first hit even if it
 * yields no certificates. Only when no place exists does it throw, with a message that lists each
 * path tried.
 */
#include "enterprise/common/http/sys_cacerts_enum_unix.h"

#include <string>

#include "core/common/text_conversion.h"
#include "enterprise/common/file_utils/os_path.h"
#include "enterprise/common/http/cacerts_from_file.h"
#include "enterprise/common/http/http_errors.h"

namespace Http {
namespace {

const char* const kBundleFiles[] = {
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
};

const char* const kDirectories[] = {
    "/etc/pki/tls/certs",
    "/etc/ssl/certs",
    "/etc/openssl/certs",
    "/usr/local/share/certs",
};

Common::UString Wide(const char* text) {
  Common::UString out;
  Utf8ToUtf16(out, text, std::string(text).size());
  return out;
}

// Splicing moves the list nodes, so no certificate buffer is copied, and certificates stay in the
// order the files are visited. One that appears in two files is listed twice.
bool OnDirectoryCACertificateFile(std::list<Core::SizedBuffer>& result, const Common::UString& fullPath) {
  result.splice(result.end(), EnumCACertificatesInFile(fullPath));
  return false;
}

}  // namespace

std::list<Core::SizedBuffer> EnumSystemCACertificates() {
  for (const char* file : kBundleFiles) {
    const Common::UString path = Wide(file);
    // The order of kBundleFiles is a priority: if both the first and the third file exist, only
    // the first is read.
    if (FileUtils::FileExist(path)) return EnumCACertificatesInFile(path);
  }
  for (const char* directory : kDirectories) {
    const Common::UString path = Wide(directory);
    if (!FileUtils::DirectoryExist(path)) continue;
    // The callback fills this list by reference, one file at a time.
    std::list<Core::SizedBuffer> result;
    FileUtils::EnumerateFilesInDirectory(
        path,
        [&result](const Common::UString&, const Common::UString& fullPath) {
          return OnDirectoryCACertificateFile(result, fullPath);
        },
        false, true);
    return result;
  }
  std::string text = "Can't find CA certificates location. Tried:";
  for (const char* file : kBundleFiles) text += std::string("\n  file: ") + file;
  for (const char* directory : kDirectories) text += std::string("\n  dir:  ") + directory;
  throw Common::Error(
      HTTP_ERROR_SSL, text.c_str(),
      Common::MakeErrorLocation("enterprise/common/http/sys_cacerts_enum_unix", "EnumSystemCACertificates", __LINE__));
}

}  // namespace Http

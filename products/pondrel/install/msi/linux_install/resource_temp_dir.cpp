/*
 * Makes a private directory, fills it with entries of the installer's archive and removes it with
 * its owner. The TemporaryDirectory constructor creates the directory through MakeRunTempDir,
 * which also records it for clean-up when the run is stopped, and then opens it as m_directory,
 * the handle that extraction, path building and removal work on. CertificateSet extracts in its
 * own constructor, so a path it returns is good only while the set lives. Failures are thrown as
 * Common::Error, except in the destructor.
 */
#include "products/pondrel/install/msi/linux_install/resource_temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "core/common/error.h"
#include "core/common/guid.h"
#include "core/common/resource/message_table.h"
#include "core/common/resource/resource_archive.h"
#include "core/common/resource/xml_resource.h"
#include "core/common/text_conversion.h"
#include "core/file/unix/posixsp.h"
#include "core/file/utils.h"
#include "core/include/file/file.h"
#include "enterprise/tools/register_agent/registration_rest_api/text_helpers.h"
#include "products/pondrel/install/msi/linux_install/run_temp_dirs.h"

namespace EnterpriseInstaller {

namespace {

constexpr std::uint32_t kInternalErrorCode = 0x624E20;
constexpr const char kSourceName[] = "products/pondrel/install/msi/linux_install/resource_temp_dir";
constexpr std::uint64_t kExtractBufferSize = 65536;

[[noreturn]] void ThrowInternalError(const char* function, std::uint32_t line) {
  throw Common::Error(kInternalErrorCode, GetMessageText(MSG_TMP_INTERNAL_ERROR),
                      Common::MakeErrorLocation(kSourceName, function, line));
}

// Takes the object's pending error, or an internal error when it has none.
[[noreturn]] void ThrowPending(file_object* object, const char* function, std::uint32_t line) {
  Common::Error error = object != nullptr ? TakeFileError(*object) : Common::Error();
  if (error.IsEmpty()) ThrowInternalError(function, line);
  throw error;
}

// Turns each byte into one 16-bit unit, so it suits ASCII names; a UTF-8 sequence would not be
// decoded. The cast stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
Common::UString Widened(const char* text) {
  Common::UString out;
  for (; *text != 0; ++text) out.push_back(static_cast<unsigned char>(*text));
  return out;
}

}  // namespace

TemporaryDirectory::TemporaryDirectory(const Common::UString& base) : m_directory(nullptr) {
  std::unique_ptr<rio_dir> current(OpenCurrentDir());
  if (current == nullptr) ThrowInternalError("GetTempDirectory", __LINE__);
  std::unique_ptr<rio_dir> parent(base.empty() ? current->OpenSpecialDir(SPECIAL_DIR_TMP)
                                               : current->OpenDir(base.c_str()));
  // A failed open returns no object to ask, so the error is taken from the directory object that
  // tried it.
  if (parent == nullptr) ThrowPending(current.get(), "GetTempDirectory", __LINE__);
  // MakeRunTempDir uses mkdir, which creates only the last level, so the parents must exist before
  // it is called.
  Common::Error created = CreateDirectoryRecursive(parent.get());
  if (!created.IsEmpty()) throw created;

  Common::Guid guid;
  if (!GuidGenerate(guid, false)) ThrowInternalError("GetTempDirectory", __LINE__);
  Common::UString name = Widened(GuidToString(guid).c_str());
  // Private (0700): other users must not read or plant what is extracted here.
  std::string parentPath;
  const unsigned short* parentText = parent->GetDirPath();
  if (parentText != nullptr) Utf16ToUtf8(parentPath, parentText, Common::UString(parentText).size());
  while (parentPath.size() > 1 && parentPath.back() == '/') parentPath.pop_back();
  // Trailing slashes were trimmed above because one is added here: "/tmp/" becomes "/tmp" and then
  // "/tmp/<guid>". A lone "/" is kept by the size check.
  const std::string wanted = parentPath + "/" + GuidToString(guid);
  // mkdir fails on a name that exists, so a directory made by somebody else is never taken over.
  // The result is empty when either the creation or the marking failed.
  m_nativePath = MakeRunTempDir(wanted);
  if (m_nativePath.empty())
    throw MakePosixFileError(FILE_ERROR_CREATE, GetMessageText(MSG_FILE_CREATE_FAILED), wanted.c_str(), nullptr,
                             Common::MakeErrorLocation(kSourceName, "GetTempDirectory", __LINE__));
  // Opens the directory just made: `name` is the same GUID text as the end of `wanted`, widened
  // for this interface.
  m_directory = parent->OpenDir(name.c_str());
  if (m_directory == nullptr) {
    // The destructor does not run for a constructor that throws, so its work is done here. The
    // order matters: ForgetRunTempDir deletes the marker file, and rmdir removes only an empty
    // directory.
    ForgetRunTempDir(m_nativePath);
    rmdir(m_nativePath.c_str());
    ThrowPending(parent.get(), "GetTempDirectory", __LINE__);
  }
}

TemporaryDirectory::~TemporaryDirectory() {
  // A destructor reports nothing; what stays is swept by a later run.
  static_cast<void>(RemoveDirectoryRecursive(m_directory, false));
  // Closes the marker and frees its slot. The table has sixteen slots, so directories that were
  // never forgotten would in the end make MarkRunTempDir refuse new ones.
  ForgetRunTempDir(m_nativePath);
  delete m_directory;
}

Common::UString TemporaryDirectory::GetPath() const {
  const unsigned short* path = m_directory->GetDirPath();
  Common::UString text = path != nullptr ? path : Common::UString();
  unsigned short separator = m_directory->GetSeparator();
  // Added only when missing, so that a file name can be appended directly, as ExtractZipFileAs and
  // CertificateSet::GetPath do.
  if (text.empty() || text.back() != separator) text.push_back(separator);
  return text;
}

TemporaryResources::TemporaryResources() : TemporaryDirectory(Common::UString()) {}

void TemporaryResources::ExtractZipFile(const Common::UString& entry, const Common::UString& target) {
  std::unique_ptr<si_file> source(OpenResourceFileUtf16(entry.c_str()));
  if (source == nullptr) ThrowInternalError("ExtractZipFile", __LINE__);
  // The source can also come back as an object that carries an error; it is thrown here, before an
  // empty target file is created.
  if (source->HoldsFailure()) ThrowPending(source.get(), "ExtractZipFile", __LINE__);
  std::unique_ptr<rio_file> file(m_directory->Create(target.c_str(), false, nullptr));
  if (file == nullptr) ThrowPending(m_directory, "ExtractZipFile", __LINE__);
  Common::Error copied = SimpleCopyFile(source.get(), file.get(), kExtractBufferSize);
  if (copied.IsEmpty()) {
    file->Flush();
    // A write may fail only when buffered data goes out. Flush's error is picked up from the file
    // object, so such a copy counts as failed and is removed below.
    copied = TakeFileError(*file);
  }
  if (!copied.IsEmpty()) {
    // A cut copy must never be found and loaded as the whole file.
    file.reset();
    m_directory->Remove(target.c_str());
    // The copy's error is the one reported; the directory goes at the end.
    m_directory->ResetPendingError();
    throw copied;
  }
}

Common::UString TemporaryResources::ExtractZipFileAs(const Common::UString& entry, const Common::UString& target) {
  ExtractZipFile(entry, target);
  return GetPath() + target;
}

Common::UString TemporaryResources::ExtractResource(const Common::UString& name) {
  return ExtractZipFileAs(name, name);
}

}  // namespace EnterpriseInstaller

namespace {

// Keeps the low byte of each unit, which is enough for ASCII values. A missing resource gives an
// empty string, which the callers read as zero or as no name.
std::string ResourceNarrow(const char* name) {
  const unsigned short* value = GetResourceValue(name);
  std::string text;
  for (; value != nullptr && *value != 0; ++value) text.push_back(static_cast<char>(*value & 0xFF));
  return text;
}

}  // namespace

CertificateSet::CertificateSet(int numbered)
    : m_numbered(numbered), m_resources(std::make_unique<EnterpriseInstaller::TemporaryResources>()) {
  // A throw below destroys m_resources, and with it the directory.
  if (numbered == 0) {
    m_resources->ExtractResource(EnterpriseInstaller::Widened(kCertificateBundleName));
    return;
  }
  // atoi gives 0 for empty or non-numeric text, and the loop then extracts nothing. Numbering
  // starts at 1: a value of "2" looks up "certificate_1_name" and "certificate_2_name".
  int count = atoi(ResourceNarrow("number_of_certificates").c_str());
  for (int i = 1; i <= count; ++i) {
    std::string name = ResourceNarrow(FormatWithNumber("certificate_{0}_name", static_cast<std::uint32_t>(i)).c_str());
    // A number without its name has nothing to extract.
    if (name.empty()) continue;
    m_resources->ExtractResource(EnterpriseInstaller::Widened(name.c_str()));
  }
}

std::string CertificateSet::GetPath() const {
  Common::UString path = m_resources->GetPath();
  std::string text;
  Utf16ToUtf8(text, path.c_str(), path.size());
  // The directory path already ends with its separator, so bundle mode yields
  // "/tmp/<guid>/cert_bundle.pem" and numbered mode "/tmp/<guid>/".
  if (m_numbered == 0) text += kCertificateBundleName;
  return text;
}

#pragma once
// Directories of the installer's own: a GUID-named directory that goes with
// its owner, one into which resource entries are extracted for other
// programs to read, and the CA certificates of the registration client.

#include <memory>
#include <string>

#include "core/common/noncopyable.h"
#include "core/common/ustring.h"

class rio_dir;

namespace EnterpriseInstaller {

class TemporaryDirectory : public Common::NonCopyable {
 public:
  // A new directory named by a random GUID, mode 0700, below `base` (made
  // with its missing parents), or below "/tmp" for an empty base. Throws
  // Common::Error.
  explicit TemporaryDirectory(const Common::UString& base);
  // Removes the directory with everything in it; failures are ignored.
  virtual ~TemporaryDirectory();

  // The directory's path, ending with its separator.
  Common::UString GetPath() const;

 protected:
  rio_dir* m_directory;

 private:
  std::string m_nativePath;
};

class TemporaryResources : public TemporaryDirectory {
 public:
  TemporaryResources();

  // Copies the entry of the installer's archive into a new file of the
  // directory. Throws Common::Error.
  void ExtractZipFile(const Common::UString& entry, const Common::UString& target);
  // The same; returns the new file's full path.
  Common::UString ExtractZipFileAs(const Common::UString& entry, const Common::UString& target);
  // ExtractZipFileAs with one name for entry and file.
  Common::UString ExtractResource(const Common::UString& name);
};

}  // namespace EnterpriseInstaller

inline constexpr const char kCertificateBundleName[] = "cert_bundle.pem";

// The CA certificates handed to the HTTP transport: "cert_bundle.pem", or a
// numbered set described by "number_of_certificates" and
// "certificate_{0}_name". Extracted at once; throws Common::Error.
class CertificateSet {
 public:
  explicit CertificateSet(int numbered);

  // The directory (numbered mode) or the bundle file, UTF-8.
  std::string GetPath() const;

 private:
  int m_numbered;
  std::unique_ptr<EnterpriseInstaller::TemporaryResources> m_resources;
};

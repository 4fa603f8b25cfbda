// Any document as a package list of install.xml against a master list of
// described packages: the list holds only packages of the master list, or
// the grammar's error is thrown; the version comparison of its conditions
// never reads outside its texts.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/file/memfile.h"
#include "core/xml/xml_tag.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/package_list.h"
#include "tests/products/pondrel/install/msi/linux_install/fake_system_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The first line also serves as two version texts.
  const std::string first = text.substr(0, text.find('\n'));
  const std::string half = first.substr(0, first.size() / 2);
  for (int condition = 0; condition <= 6; ++condition) CompareVersionStrings(condition, half, first);

  std::unique_ptr<Common::MemoryFile> file(CreateMemoryFile());
  file->Write(text.data(), text.size());
  file->Seek(0);
  xml_document root;
  unsigned line = 0, column = 0;
  if (!ParseXmlDocument(root, *file, line, column) || root == nullptr) return 0;

  FakeSystemProbe probe;
  probe.release = half;
  PackageManager master;
  std::unique_ptr<Common::MemoryFile> record(CreateMemoryFile());
  const std::string packages = "<r><package name='a'/><package name='b' version='1'/></r>";
  record->Write(packages.data(), packages.size());
  record->Seek(0);
  xml_document described;
  if (!ParseXmlDocument(described, *record, line, column)) std::abort();
  master.AddDescribedPackages(*described);
  try {
    PackageList list(*root, master, false);
    for (PackageImpl* package : list.packages)
      if (package != master.packages[0] && package != master.packages[1]) std::abort();
  } catch (const FatalError&) {
  }
  return 0;
}

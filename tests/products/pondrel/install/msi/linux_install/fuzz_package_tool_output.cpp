// Any text as the output of "yum info", of "apt-cache show" and of the
// combined rpm query: nothing that the parsers keep is longer than the text
// (a list's ';' ends aside), and a size never comes from nowhere.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "products/pondrel/install/msi/linux_install/package_rpm_query.h"
#include "products/pondrel/install/msi/linux_install/package_yum_apt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));

  YumInfo info;
  bool parsed = ParseYumInfoSection(lines, info);
  if (!parsed && (!info.attributes.empty() || info.size != 0)) std::abort();
  for (const auto& [key, value] : info.attributes) {
    if (key < 0 || key > 5 || value.size() > size) std::abort();
  }
  if (info.name.size() > size) std::abort();

  for (const char* field : {"Size", "Version", "Description-en", "Maintainer"}) {
    if (ParseAptCacheAttribute(text, field).size() > size) std::abort();
  }

  for (std::size_t count : {std::size_t(1), std::size_t(3)}) {
    std::vector<RpmFileAnswers> answers;
    ParseRpmCombinedOutput(text, count, answers);
    if (answers.size() != count) std::abort();
    for (const RpmFileAnswers& record : answers) {
      for (const std::string& output : record.outputs) {
        if (output.size() > 2 * size) std::abort();
      }
    }
  }
  return 0;
}

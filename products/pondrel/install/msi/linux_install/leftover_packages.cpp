/*
 * Finds which packages of a product are still in the package database when there is no uninstall
 * record. The names gathered from the product's XML become the arguments of one rpm query, whose
 * tab-separated output is parsed back into a tree shaped like the record. Data runs one way:
 * names, query text, output lines, elements.
 */
#include "products/pondrel/install/msi/linux_install/leftover_packages.h"

#include <set>

#include "core/linex/create_process.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/install_method_rpm.h"

namespace {

// Walks the whole subtree, so a package nested in another element, even in another package, is
// found. The set drops repeats while the vector keeps the order of first sight; both are shared
// across features.
void CollectPackages(const xml_tag& element, std::set<std::string>& seen, std::vector<std::string>& names) {
  for (const auto& child : element.Children) {
    if (child->Name == "package") {
      const std::string name = child->getStringA("name", "");
      if (!name.empty() && seen.insert(name).second) names.push_back(name);
    }
    CollectPackages(*child, seen, names);
  }
}

// One line of the query per package, then one per requirement.
constexpr const char kQueryFormat[] = "P\t%{NAME}\t%{VERSION}\t%{RELEASE}\\n[R\t%{REQUIRENAME}\\n]";

// Byte by byte, as the record's readers narrow it back.
Common::UString Widen(const std::string& text) {
  Common::UString wide;
  // The unsigned type keeps a byte such as 0xE9 as 0x00E9; a signed char could widen to 0xFFE9.
  for (unsigned char byte : text) wide.push_back(byte);
  return wide;
}

// Empty fields are kept, so the count is the number of tabs plus one: "P\ta\t\t1" gives four
// fields with an empty third.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    fields.push_back(line.substr(start, tab - start));
  fields.push_back(line.substr(start));
  return fields;
}

}  // namespace

std::vector<std::string> FeaturePackageNames(const xml_tag& product) {
  std::set<std::string> seen;
  std::vector<std::string> names;
  for (const auto& feature : product.Children) {
    // Only direct children of the product count as features; packages elsewhere are left out.
    if (feature->Name != "feature_def") continue;
    const std::string name = feature->getStringA("name", "");
    if (!name.empty() && seen.insert(name).second) names.push_back(name);
    // Runs for a feature without a name too, since its packages still count.
    CollectPackages(*feature, seen, names);
  }
  return names;
}

xml_document ParseLeftoverQuery(const std::string& output) {
  auto root = std::make_unique<xml_tag>("install-transaction");
  // The package that "R" lines belong to; null until the first "P" line, and requirements before
  // that are dropped.
  xml_tag* package = nullptr;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    // A last line without a line feed runs to the end of the output.
    if (end == std::string::npos) end = output.size();
    const std::vector<std::string> fields = Fields(output.substr(start, end - start));
    start = end + 1;
    // Other lines, such as rpm's notice about a package that is not installed, lack this tab
    // layout and are skipped.
    if (fields.size() == 4 && fields[0] == "P" && !fields[1].empty()) {
      auto entry = std::make_unique<xml_tag>("package");
      entry->setString("name", Widen(fields[1]));
      entry->setString("version", Widen(fields[2]));
      entry->setString("release", Widen(fields[3]));
      package = root->insertChild(root->Text.size(), std::move(entry));
    } else if (fields.size() == 2 && fields[0] == "R" && !fields[1].empty() && package != nullptr) {
      auto dependency = std::make_unique<xml_tag>("dependency");
      dependency->setString("name", Widen(fields[1]));
      package->insertChild(package->Text.size(), std::move(dependency));
    }
  }
  return root;
}

xml_document LeftoverPackagesRecord(const xml_tag& product) {
  std::string arguments = std::string("--qf ") + ShellQuote(kQueryFormat);
  // Each name is quoted separately, so it reaches rpm as one argument.
  for (const std::string& name : FeaturePackageNames(product)) arguments += " " + ShellQuote(name);
  std::string output;
  // Names that are not installed make rpm end with 1; the others are listed.
  QueryRpmDatabase(arguments, output);
  xml_document found = ParseLeftoverQuery(output);
  std::string names;
  for (const auto& entry : found->Children) names += entry->getStringA("name", "") + " ";
  LogInfo("No uninstall record; packages of the product still installed: <%s>", names.c_str());
  return found;
}

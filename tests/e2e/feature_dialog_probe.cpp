// The component selection dialog on the real newt screen over the feature
// sets of an "install.xml" file, each set's package a fake whose summary and
// description are made from its name. Writes "<cancelled> <ids of the
// added packages, comma-separated>" to the result file at the end.
//
//   feature_dialog_probe INSTALL_XML RESULT_FILE
#include <newt.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/feature_selection_dialog.h"
#include "products/pondrel/install/msi/linux_install/install_transaction.h"
#include "products/pondrel/install/msi/linux_install/newt.h"
#include "products/pondrel/install/msi/linux_install/package_set_manager.h"
#include "products/pondrel/install/msi/linux_install/version_state.h"
#include "tests/products/pondrel/install/msi/linux_install/transaction_fakes.h"
#include "tests/products/pondrel/install/msi/linux_install/xml_text.h"

namespace {

class DescribedPackage : public FakePackage {
 public:
  explicit DescribedPackage(const std::string& name) : FakePackage(name), name_(name) {}
  void GetAttribute(PackageAttribute key, Common::UString& text) override {
    if (key == PackageAttribute::DESCRIPTION)
      text = WidenBytes("Description of " + name_ + ".");
    else
      FakePackage::GetAttribute(key, text);
  }

 private:
  std::string name_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::ifstream input(argv[1]);
  std::stringstream text;
  text << input.rdbuf();
  xml_document root = ParseXmlText(text.str());
  if (root == nullptr) return 2;
  auto master = std::make_shared<PackageManager>();
  for (const auto& child : root->Children)
    if (child->Name == "feature_def") {
      auto name = child->Attributes.find("name");
      if (name != child->Attributes.end()) master->packages.push_back(new DescribedPackage(NarrowUnits(name->second)));
    }
  PackageSetManager sets(*master);
  sets.Load(*root);
  InstallTransaction transaction(master, std::make_shared<FakeMethod>());
  VersionState state(ProductVersion{}, {}, ProductVersion{DRAVEL_UNKNOWN, 12, 5, 22750}, 0);

  setlocale(LC_CTYPE, "");
  InitTextConverter();
  newtInit();
  newtCls();
  TextUiActive = 1;
  bool cancelled = FeatureSelectionDialog(sets, transaction, state).Run();
  newtFinished();

  FILE* result = fopen(argv[2], "w");
  if (result == nullptr) return 3;
  std::string added;
  for (PackageImpl* package : transaction.packages.packages)
    added += (added.empty() ? "" : ",") + FakeMethod::Name(package);
  fprintf(result, "%d %s\n", cancelled ? 1 : 0, added.c_str());
  fclose(result);
  return 0;
}

// The mount tree, the mount directories and the nodes over them: lookups,
// iteration, deletion and the errors of keys that cannot be made or removed.
#include <algorithm>

#include "core/common/error_text.h"
#include "tests/core/common/registry/registry_fixture.h"

using namespace RegTest;

namespace {

// Lists the sub-keys of a key by name. The names are sorted because a directory is read in no
// fixed order.
std::vector<std::string> KeyNames(Common::RegKey& key) {
  std::vector<std::string> names;
  std::unique_ptr<Common::RegKey::KeyIterator> it = key.CreateKeyIterator();
  // The iterator can be null, as it is for a deleted key; the list is then empty.
  for (; it && it->IsValid(); it->Next()) {
    std::unique_ptr<Common::RegKey> sub = it->Current();
    Common::UString name;
    // An entry that cannot be opened is kept as an empty name, so it spoils the comparison instead
    // of going unnoticed.
    if (sub) static_cast<void>(sub->GetName(name));
    names.push_back(Narrow(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Directories are listed along with files, so a stray entry of either kind breaks an exact
// comparison.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Checks that a missing base directory or an unknown root constant is refused, then that every
// known constant leads to its own mount.
TEST(RegistryTree, RootsAndInitializer) {
  Scratch dir;
  posix_dir base("/");
  std::unique_ptr<Common::RegKey> key;
  // Every root mounted below the scratch directory, in a folder named after
  // its entry path.
  auto tree = [&] {
    auto t = std::make_unique<Common::Registry::StandardTree>(U("root"));
    for (const char* root :
         {"HKEY_LOCAL_MACHINE\\Software\\Zorvani", "HKEY_CLASSES_ROOT", "HKEY_USERS", "HKEY_CURRENT_USER"}) {
      // A backslash is an ordinary character in a POSIX file name, so the first root becomes a
      // single folder named HKEY_LOCAL_MACHINE\Software\Zorvani.
      Common::Registry::AddMount(*t, U(root), {U(dir / root), {}, U(".config")});
    }
    return t;
  };
  EXPECT_EQ(Hex(Common::DoCreateRegistry(key, HKEY_LOCAL_MACHINE, nullptr, tree()).GetCode()),
            Hex(REG_ERROR_INVALID_INITIALIZER));
  EXPECT_EQ(Hex(Common::DoCreateRegistry(key, 0x80000004u, &base, tree()).GetCode()),
            Hex(REG_ERROR_INVALID_INITIALIZER));
  // Each constant opens its own root, whose keys land in its own mount.
  const struct {
    std::uint32_t root;
    const char* name;
    const char* keyPath;  // a key that is one file of the root's mount
    const char* file;
  } roots[] = {
      {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", "K", "HKEY_CLASSES_ROOT/K.config"},
      {HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "K", "HKEY_CURRENT_USER/K.config"},
      {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "Software\\Zorvani\\K",
       "HKEY_LOCAL_MACHINE\\Software\\Zorvani/K.config"},
      {HKEY_USERS, "HKEY_USERS", "K", "HKEY_USERS/K.config"},
  };
  for (const auto& r : roots) {
    SCOPED_TRACE(r.name);
    ASSERT_FALSE(Common::DoCreateRegistry(key, r.root, &base, tree()));
    Common::UString name;
    static_cast<void>(key->GetName(name));
    EXPECT_EQ(Narrow(name), r.name);
    std::unique_ptr<Common::RegKey> sub;
    ASSERT_FALSE(key->CreateSubkey(U(r.keyPath), sub, false));
    sub.reset();
    key.reset();
    // Looked for only after both handles are gone, so the test does not depend on the key being
    // written any earlier.
    EXPECT_TRUE(std::filesystem::exists(dir / r.file));
  }
}

// The home directory passed in is expected in the HKEY_CURRENT_USER mount alone; the other mounts
// lie in or below /etc/Zorvani.
TEST(RegistryTree, SystemTreeMountsEachRootInItsDirectory) {
  // Built only, never opened: the directories are the machine's.
  std::unique_ptr<Common::Registry::StandardTree> tree = Common::Registry::BuildStandardTree(U("/home/u/.Zorvani"));
  std::vector<std::string> order;
  for (const auto& entry : tree->children) order.push_back(Narrow(entry->name));
  EXPECT_EQ(order,
            (std::vector<std::string>{"HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT", "HKEY_USERS", "HKEY_CURRENT_USER"}));
  const Common::Registry::StandardTree& software = *tree->children[0]->children.at(0);
  EXPECT_EQ(Narrow(software.name), "Software");
  // Fatal, because the table below indexes both children.
  ASSERT_EQ(software.children.size(), 2u);
  // Two leaves are named Zorvani: Software\Zorvani maps to /etc/Zorvani and
  // Software\Policies\Zorvani to its Policies folder. The user mount alone has a prefix, which
  // keeps its files apart when it shares a directory with the machine's keys.
  const struct {
    const Common::Registry::StandardTree* leaf;
    const char* name;
    const char* directory;
    const char* prefix;
  } leaves[] = {
      {software.children[0].get(), "Zorvani", "/etc/Zorvani", ""},
      {software.children[1]->children.at(0).get(), "Zorvani", "/etc/Zorvani/Policies", ""},
      {tree->children[1].get(), "HKEY_CLASSES_ROOT", "/etc/Zorvani/ClassesRoot", ""},
      {tree->children[2].get(), "HKEY_USERS", "/etc/Zorvani/Users", ""},
      {tree->children[3].get(), "HKEY_CURRENT_USER", "/home/u/.Zorvani", ".hkcu_"},
  };
  EXPECT_EQ(Narrow(software.children[1]->name), "Policies");
  for (const auto& l : leaves) {
    SCOPED_TRACE(l.directory);
    // Checked before the mount is dereferenced, since the next lines read its directory, prefix
    // and suffix.
    ASSERT_TRUE(l.leaf->IsLeaf());
    EXPECT_EQ(Narrow(l.leaf->name), l.name);
    EXPECT_EQ(Narrow(l.leaf->mount->directory), l.directory);
    EXPECT_EQ(Narrow(l.leaf->mount->prefix), l.prefix);
    EXPECT_EQ(Narrow(l.leaf->mount->suffix), ".config");
  }
}

// Only keys that end up in a mount's key file can be made. System and Software\Other lie beside
// the mounted path, and a value set directly on the brand key would have no key file to live in.
TEST(RegistryTree, KeysOutsideTheMountsCannotBeMade) {
  Scratch dir;
  std::unique_ptr<Common::RegKey> machine, key, brand = OpenBrand(dir.Path());
  std::unique_ptr<Common::RegValue> value;
  ASSERT_FALSE(OpenMachine(dir.Path(), machine));
  EXPECT_EQ(Hex(machine->CreateSubkey(U("System"), key, false).GetCode()), Hex(REG_ERROR_NOT_SUPPORTED));
  EXPECT_EQ(Hex(machine->CreateSubkey(U("Software\\Other"), key, false).GetCode()), Hex(REG_ERROR_NOT_SUPPORTED));
  // A mount directory holds key files only, each one file name.
  EXPECT_EQ(Hex(brand->CreateValue(U("v"), value, false).GetCode()), Hex(REG_ERROR_NOT_SUPPORTED));
  // Three names that would not stay one file in the directory: a path into a folder, a path out of
  // it, and a name with an embedded zero character, at which a C string would end.
  for (const Common::UString& name : {U("a/b"), U("../escape"), Common::UString(U("nul")) + Common::UChar16(0)}) {
    EXPECT_EQ(Hex(brand->CreateSubkey(name, key, false).GetCode()), Hex(REG_ERROR_NOT_SUPPORTED));
  }
  // Released first, so that anything written on release would be seen by the checks that follow.
  brand.reset();
  EXPECT_TRUE(Files(dir.Path()).empty());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.Path()).parent_path() / "escape.config"));
}

// Neither "deep" nor "er" exists beforehand. After the write the directory holds the key file and
// nothing else.
TEST(RegistryTree, MountDirectoryIsCreatedWithItsParents) {
  Scratch dir;
  SetStrings(dir / "deep/er", "K", {{"a", "1"}});
  EXPECT_EQ(Files(dir / "deep/er"), std::vector<std::string>{"K.config"});
}

// Lookups ignore case at every level, while the spelling used at creation is the one stored and
// returned.
TEST(RegistryTree, NamesMatchWithoutCaseAndKeepTheirCase) {
  Scratch dir;
  SetStrings(dir.Path(), "Global", {{"Language", "de"}});
  {
    std::unique_ptr<Common::RegKey> brand = OpenBrand(dir.Path()), key;
    // GLOBAL has to find the existing Global.config and add Sub inside it; a match by exact case
    // would leave a second file beside it.
    ASSERT_FALSE(brand->CreateSubkey(U("GLOBAL\\Sub"), key, false));
  }
  EXPECT_EQ(Files(dir.Path()), std::vector<std::string>{"Global.config"});
  std::unique_ptr<Common::RegKey> machine, key;
  ASSERT_FALSE(OpenMachine(dir.Path(), machine));
  // One path crosses all the layers: Software and Zorvani in the mount tree, Global as a file in
  // the directory, and Sub as an element inside that file.
  ASSERT_FALSE(machine->OpenSubkey(U("SOFTWARE\\zorvani\\global\\SUB"), key));
  Common::UString name;
  static_cast<void>(key->GetName(name));
  EXPECT_EQ(Narrow(name), "Sub");
  std::unique_ptr<Common::RegKey> brand = OpenBrand(dir.Path());
  EXPECT_EQ(GetString(*brand, "gLoBaL", "LANGUAGE"), "de");
}

// Iteration is more generous than creation: in a mount directory every entry counts as a key, and
// in a key file every element that is not a value.
TEST(RegistryTree, IterationListsEveryEntryAndElement) {
  Scratch dir;
  std::filesystem::create_directory(dir / "Policies");
  Spit(dir / "Global.config.tmp", "");
  Spit(dir / "Global.config",
       "<registry name=\"Global\"><value name=\"v\" type=\"TString\">\"1\"</value><item name=\"x\"/>"
       "<key name=\"k\"/></registry>");
  std::unique_ptr<Common::RegKey> brand = OpenBrand(dir.Path()), global;
  // Global.config loses its suffix and becomes Global. Global.config.tmp does not end in the
  // suffix, so it keeps its full name, and the plain directory is listed too.
  EXPECT_EQ(KeyNames(*brand), (std::vector<std::string>{"Global", "Global.config.tmp", "Policies"}));
  ASSERT_FALSE(brand->OpenSubkey(U("Global"), global));
  // The element called item is listed as key x next to the real key k, while the value v is left
  // to the value iterator.
  EXPECT_EQ(KeyNames(*global), (std::vector<std::string>{"k", "x"}));
  std::unique_ptr<Common::RegKey::ValueIterator> values = global->CreateValueIterator();
  ASSERT_TRUE(values && values->IsValid());
  Common::UString name;
  static_cast<void>(values->Current()->GetName(name));
  EXPECT_EQ(Narrow(name), "v");
  values->Next();
  EXPECT_FALSE(values->IsValid());
}

// Checks code, fields, text and origin of the lookup errors, since callers can show any of them.
TEST(RegistryTree, NotFoundErrorsNameWhatWasAsked) {
  Scratch dir;
  SetStrings(dir.Path(), "Global", {{"a", "1"}});
  std::unique_ptr<Common::RegKey> brand = OpenBrand(dir.Path()), key;
  std::unique_ptr<Common::RegValue> value;
  Common::Error error = brand->OpenSubkey(U("Global\\Missing"), key);
  EXPECT_EQ(Hex(error.GetCode()), Hex(REG_ERROR_SUBKEY_NOT_FOUND));
  // The error carries the whole path that was asked for, although only its last part is missing.
  EXPECT_EQ(Narrow(error.GetWide("Key")), "Global\\Missing");
  EXPECT_EQ(FieldNames(error.GetInfo()), (std::vector<std::string>{"Key", "$module"}));
  EXPECT_EQ(Narrow(error.GetText()), "The subkey cannot be found.");
  EXPECT_EQ(std::string(error.GetLocation().function), "OpenSubkey");
  ASSERT_FALSE(brand->OpenSubkey(U("Global"), key));
  error = key->OpenValue(U("b"), value, false);
  EXPECT_EQ(Hex(error.GetCode()), Hex(REG_ERROR_VALUE_NOT_FOUND));
  EXPECT_EQ(Narrow(error.GetWide("Value")), "b");
  EXPECT_EQ(Hex(key->DeleteValue(U("b")).GetCode()), Hex(REG_ERROR_VALUE_NOT_FOUND));
  EXPECT_EQ(Hex(brand->DeleteSubkey(U("Nope")).GetCode()), Hex(REG_ERROR_SUBKEY_NOT_FOUND));
  // A value name holding a backslash is made, but never found.
  ASSERT_FALSE(key->CreateValue(U("x\\y"), value, false));
  EXPECT_EQ(Hex(key->OpenValue(U("x\\y"), value, false).GetCode()), Hex(REG_ERROR_VALUE_NOT_FOUND));
  EXPECT_EQ(Hex(key->DeleteValue(U("x\\y")).GetCode()), Hex(REG_ERROR_VALUE_NOT_FOUND));
}

// Handles opened before the deletion outlive it. Changes through them must fail cleanly and their
// release must not bring the file back.
TEST(RegistryTree, DeletedKeyStaysDeadAndIsNotWrittenBack) {
  Scratch dir;
  SetStrings(dir.Path(), "Global", {{"a", "1"}});
  std::unique_ptr<Common::RegKey> brand = OpenBrand(dir.Path()), global, sub;
  std::unique_ptr<Common::RegValue> value;
  ASSERT_FALSE(brand->OpenSubkey(U("Global"), global));
  ASSERT_FALSE(global->CreateSubkey(U("Sub"), sub, false));
  ASSERT_FALSE(global->OpenValue(U("a"), value, false));
  // This change is still pending when the key is deleted, so a write-back that ignored the
  // deletion would create the file again.
  ASSERT_FALSE(value->SetValue(RegValueVariant(U("changed")), false));
  ASSERT_FALSE(brand->DeleteSubkey(U("global")));
  EXPECT_FALSE(std::filesystem::exists(dir / "Global.config"));
  // What a dead key answers depends on the call: creating reports the deleted item, opening finds
  // nothing, iterating gives a null iterator, and the name can still be read.
  EXPECT_EQ(Hex(global->CreateValue(U("b"), value, false).GetCode()), Hex(REG_ERROR_DELETED_ITEM));
  EXPECT_EQ(Hex(sub->CreateSubkey(U("x"), sub, false).GetCode()), Hex(REG_ERROR_DELETED_ITEM));
  EXPECT_EQ(Hex(global->OpenSubkey(U("Sub"), sub).GetCode()), Hex(REG_ERROR_SUBKEY_NOT_FOUND));
  EXPECT_FALSE(global->CreateKeyIterator());
  Common::UString name;
  EXPECT_FALSE(global->GetName(name));
  EXPECT_EQ(Narrow(name), "Global");
  global.reset();
  sub.reset();
  value.reset();
  brand.reset();
  // All handles are gone by now, including the changed value, and the directory must still be
  // empty.
  EXPECT_TRUE(Files(dir.Path()).empty());
}

// Removes a value and a sub-key from inside a key file, both spelled in other case, and checks
// that the rest of the file stays.
TEST(RegistryTree, DeletingInsideAKeyFile) {
  Scratch dir;
  SetStrings(dir.Path(), "Global", {{"a", "1"}, {"b", "2"}});
  {
    std::unique_ptr<Common::RegKey> brand = OpenBrand(dir.Path()), global, sub;
    std::unique_ptr<Common::RegValue> value;
    ASSERT_FALSE(brand->CreateSubkey(U("Global\\Sub"), sub, false));
    ASSERT_FALSE(brand->OpenSubkey(U("Global"), global));
    ASSERT_FALSE(global->OpenValue(U("a"), value, false));
    ASSERT_FALSE(global->DeleteValue(U("A")));
    // The value handle was opened before the deletion, so reading through it must report an error
    // rather than the old text "1". The temporary variant lives until the end of the statement.
    EXPECT_EQ(Hex(value->GetValue(*std::make_unique<RegValueVariant>(), false).GetCode()), Hex(REG_ERROR_VALUE_READ));
    ASSERT_FALSE(global->DeleteSubkeyTree(U("sub")));
  }
  // Compared only after the block has released every handle. Just "b" remains, with no trace of
  // Sub.
  EXPECT_EQ(Slurp(dir / "Global.config"), KeyFileText("<registry name=\"Global\">\n"
                                                      "\t<value name=\"b\" type=\"TString\">\"2\"</value>\n"
                                                      "</registry>"));
}

// The fixed part of the tree cannot be deleted, neither the mount itself nor the Software entry
// above it.
TEST(RegistryTree, MountKeysAndTreeEntriesAreNotDeleted) {
  Scratch dir;
  std::unique_ptr<Common::RegKey> machine, software, brand = OpenBrand(dir.Path()), key;
  ASSERT_FALSE(OpenMachine(dir.Path(), machine));
  ASSERT_FALSE(machine->OpenSubkey(U("Software"), software));
  EXPECT_EQ(Hex(software->DeleteSubkey(U("Zorvani")).GetCode()), Hex(REG_ERROR_NOT_SUPPORTED));
  EXPECT_EQ(Hex(machine->DeleteSubkey(U("Software")).GetCode()), Hex(REG_ERROR_NOT_SUPPORTED));
  // Refused before anything was invalidated: the held keys still work.
  EXPECT_FALSE(brand->CreateSubkey(U("Still"), key, false));
  EXPECT_TRUE(software->CreateKeyIterator());
}

// A directory named Policies is listed as a key but has no key file that could be removed.
TEST(RegistryTree, FailedRemovalOfAKeyFileIsReported) {
  Scratch dir;
  std::filesystem::create_directory(dir / "Policies");
  std::unique_ptr<Common::RegKey> brand = OpenBrand(dir.Path());
  // An Error converts to true when it holds a failure, so this expects the deletion to fail,
  // whatever the code.
  EXPECT_TRUE(brand->DeleteSubkey(U("Policies")));
  // The directory is empty and could have been removed, so its presence shows that deleting a key
  // does not fall back to removing a folder.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Policies"));
}

}  // namespace

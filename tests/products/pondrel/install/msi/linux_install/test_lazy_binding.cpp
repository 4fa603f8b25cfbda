// The stubs and the loader, over the system's popt and newt that this test
// program loads before main (system_text_libraries.cpp).
#include "products/pondrel/install/msi/linux_install/lazy_binding.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <newt.h>
#include <popt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "products/pondrel/install/msi/linux_install/openssl_bound.h"
#include "products/pondrel/install/msi/linux_install/runtime_libraries.h"
#include "tests/core/common/temp_base.h"

namespace {

// The function as the library itself has it.
void* Direct(const char* name) {
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so this helper never
  // loads it itself. The dlclose gives back just the reference taken here, and the address stays
  // valid while the library remains loaded.
  void* newt = dlopen("libnewt.so.0.52", RTLD_NOW | RTLD_NOLOAD);
  void* address = newt != nullptr ? dlsym(newt, name) : nullptr;
  if (newt != nullptr) dlclose(newt);
  return address;
}

TEST(LazyBinding, ConcurrentFirstCallsAllGetTheLibraryFunction) {
  // The race is about the first binding. If an earlier call had already bound the function, the
  // threads would test nothing.
  ASSERT_EQ(BoundFunctionAddress("newtReflowText"), nullptr) << "no call before this test";
  std::vector<std::thread> threads;
  std::vector<std::string> texts(8);
  for (size_t i = 0; i < texts.size(); ++i) {
    // Each thread writes its own element, and the vector keeps its size while they run, so no lock
    // is needed.
    threads.emplace_back([&texts, i] {
      int width = 0;
      int height = 0;
      char* text = newtReflowText(const_cast<char*>("one two three four five six"), 10, 2, 2, &width, &height);
      // Joins the text with the width and height, so that one comparison also covers the values
      // returned through pointers.
      texts[i] = text + std::string("|") + std::to_string(width) + "x" + std::to_string(height);
      free(text);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& text : texts) EXPECT_EQ(text, texts[0]);
  EXPECT_EQ(texts[0].substr(0, 3), "one");
  // The stub must have stored the address inside the library, not its own or another wrapper's.
  EXPECT_EQ(BoundFunctionAddress("newtReflowText"), Direct("newtReflowText"));
}

TEST(LazyBinding, VariadicCallsPassEveryArgument) {
  // Two buttons through the variadic list, ended by a null.
  newtComponent first = nullptr;
  newtComponent second = nullptr;
  // The arguments after the first button are read in pairs of label and pointer until the null. A
  // lost argument would show up as a button that was never set.
  newtGrid bar = newtButtonBar(const_cast<char*>("Yes"), &first, const_cast<char*>("No"), &second, nullptr);
  ASSERT_NE(bar, nullptr);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_NE(first, second);
  // The form owns the buttons from here.
  newtComponent form = newtForm(nullptr, nullptr, 0);
  newtGridAddComponentsToForm(bar, form, 1);
  // Frees the grid, which only arranges the components. The buttons themselves go with the form in
  // the next step, so they are released once.
  newtGridFree(bar, 1);
  newtFormDestroy(form);
  EXPECT_EQ(BoundFunctionAddress("newtButtonBar"), Direct("newtButtonBar"));
}

TEST(LazyBinding, PoptDataTableAndFunctionsResolveInLoadedLibraries) {
  EXPECT_NE(ResolveSymbol("poptHelpOptions"), nullptr);
  EXPECT_STREQ(poptStrerror(POPT_ERROR_BADOPT), "unknown option");
  // Asking for the binding of an unknown name just gives null, unlike ResolveSymbol, which ends
  // the process.
  EXPECT_EQ(BoundFunctionAddress("no such function"), nullptr);
}

// Each call runs in a child process, because it is expected to exit. A missing symbol ends with
// status 1, while a file that cannot be loaded ends with 255 and the loader's own message.
TEST(LazyBindingDeathTest, UnknownNamesAndUnloadableFilesEndTheProcess) {
  // libcrypto is in this process, but not among the libraries loaded here.
  EXPECT_EXIT(OpenSsl_OpenSSL_version_num(), testing::ExitedWithCode(1), "^Symbol not found: OpenSSL_version_num\n$");
  EXPECT_EXIT(ResolveSymbol("poptNoSuchThing"), testing::ExitedWithCode(1), "^Symbol not found: poptNoSuchThing\n$");
  EXPECT_EXIT(LoadLibraryOrExit("/nonexistent/libx.so"), testing::ExitedWithCode(255),
              "^/nonexistent/libx.so: cannot open shared object file: No such file or directory\n$");
}

// Every name of the lists is in the library it is meant for, by that
// library's own name (OpenSSL's by 3.0's), once OpenSSL is loaded as the
// program's start loads it.
TEST(LazyBindingDeathTest, EveryBoundNameResolves) {
  // LAZY_BOUND turns each entry of the three lists into a string, so the table holds the same
  // names that the lists bind.
  const char* const names[] = {
#define LAZY_BOUND(name) #name,
#include "products/pondrel/install/msi/linux_install/lazy_bound_newt.inc"
#include "products/pondrel/install/msi/linux_install/lazy_bound_openssl.inc"
#include "products/pondrel/install/msi/linux_install/lazy_bound_popt.inc"
#undef LAZY_BOUND
  };
  // The sizes of the lists, 95 names together. Adding or removing an entry means changing these
  // numbers too.
  EXPECT_EQ(std::size(names), 46u + 8u + 41u);
  // OpenSSL is loaded in the child only, since the test above relies on this process not having it
  // among its loaded libraries. A name that does not resolve ends the child with status 1, so the
  // closing text is reached only when every name was found.
  EXPECT_EXIT(
      {
        LoadLibraryOrExit("libcrypto.so.3");
        LoadLibraryOrExit("libssl.so.3");
        for (const char* name : names) ResolveSymbol(name);
        fprintf(stderr, "all found");
        exit(0);
      },
      testing::ExitedWithCode(0), "^all found$");
}

TEST(LazyBinding, FirstLoadableNameWins) {
  const char* const names[] = {"libdoes-not-exist.so.9", "libpopt.so.0", nullptr};
  // Counts the slots already in use. The new handle must go into the first free one, whatever was
  // loaded earlier.
  int before = 0;
  while (before < kLoadedLibrarySlots && LoadedLibraries[before] != nullptr) ++before;
  ASSERT_TRUE(LoadFirstLibrary(names));
  EXPECT_NE(LoadedLibraries[before], nullptr);
  EXPECT_EQ(LoadedLibraries[before + 1], nullptr) << "one handle, the table still ended by null";
  const char* const none[] = {"libdoes-not-exist.so.9", nullptr};
  // A list in which no name loads gives false and lets the program go on, where LoadLibraryOrExit
  // would end it.
  EXPECT_FALSE(LoadFirstLibrary(none));
}

TEST(LazyBinding, TrustedLibraryFiles) {
  std::string pattern = TempBase() + "/lazy_binding.XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string dir = pattern;
  const std::string file = dir + "/libx.so";
  const std::string link = dir + "/liblink.so";
  // The file stays empty: the check concerns its kind, modes and owner, not its contents.
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0644));
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  struct Case {
    const char* name;
    mode_t dirMode;
    mode_t fileMode;
    std::string path;
    bool trusted;
  };
  // Each refused row departs from the first in one point. The link row points to a file that
  // passes by itself, so it is the link that is refused, and a writable directory is enough to
  // refuse a file with good modes.
  const Case cases[] = {
      {"owner-only writes", 0755, 0644, file, true},
      {"group-writable file", 0755, 0664, file, false},
      {"world-writable file", 0755, 0646, file, false},
      {"group-writable directory", 0775, 0644, file, false},
      {"world-writable directory", 0757, 0644, file, false},
      {"a link", 0755, 0644, link, false},
      {"a directory", 0755, 0644, dir, false},
      {"missing", 0755, 0644, dir + "/missing.so", false},
  };
  for (const Case& c : cases) {
    // Both modes are set anew for every row, so no row inherits those of the one before. Unlike
    // the mode given to open, chmod is not reduced by the umask.
    chmod(dir.c_str(), c.dirMode);
    chmod(file.c_str(), c.fileMode);
    EXPECT_EQ(IsTrustedLibraryFile(c.path.c_str()), c.trusted) << c.name;
  }
  // A file of someone who is neither root nor the program's owner.
  chmod(dir.c_str(), 0755);
  chmod(file.c_str(), 0644);
  // Only root can give a file away, so this part is left out for other users.
  if (geteuid() == 0 && chown(file.c_str(), 54321, 54321) == 0) {
    EXPECT_FALSE(IsTrustedLibraryFile(file.c_str()));
  }
  // The link and the file go first, because rmdir removes only an empty directory.
  unlink(link.c_str());
  unlink(file.c_str());
  rmdir(dir.c_str());
}

}  // namespace

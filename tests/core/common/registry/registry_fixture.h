// A registry over a scratch directory: HKEY_LOCAL_MACHINE\Software\Zorvani is
// mounted there, so key files are <dir>/<key>.config.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "core/common/registry/linux/reg_linux.h"
#include "core/file/unix/posixsp.h"
#include "core/include/common/registry/registry_errors.h"
#include "tests/core/common/temp_base.h"

namespace RegTest {

// Each char becomes one UTF-16 unit, and Narrow goes back the same way. Nothing is decoded, so
// both suit ASCII only: a letter of two UTF-8 bytes would turn into two units.
inline Common::UString U(const std::string& s) { return Common::UString(s.begin(), s.end()); }
inline std::string Narrow(const Common::UString& s) { return std::string(s.begin(), s.end()); }

// A file that cannot be opened reads as an empty string.
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of the statement, so the data has left its buffer when
// the function returns.
inline void Spit(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Key file text as the system writes it: BOM, declaration, CR LF.
inline std::string KeyFileText(const std::string& body) {
  std::string out = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";
  std::istringstream lines(body);
  // getline drops the LF and CR LF takes its place. A last line without an LF gets one too: "a\nb"
  // becomes "a", CR LF, "b", CR LF.
  for (std::string line; std::getline(lines, line);) out += line + "\r\n";
  return out;
}

// Owns a fresh directory and removes it with its contents. Copying is deleted because two owners
// would remove the same tree. Declare it before any keys, so that they are released while the
// directory still exists.
class Scratch {
 public:
  Scratch() {
    std::string pattern = TempBase() + "/registry.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// HKEY_LOCAL_MACHINE of a registry whose brand mount is `dir`.
inline Common::Error OpenMachine(const std::string& dir, std::unique_ptr<Common::RegKey>& out) {
  auto tree = std::make_unique<Common::Registry::StandardTree>(U("root"));
  Common::Registry::AddMount(*tree, U("HKEY_LOCAL_MACHINE\\Software\\Zorvani"), {U(dir), {}, U(".config")});
  // The users' mount lies below the same directory, so one Scratch cleans up both.
  Common::Registry::AddMount(*tree, U("HKEY_USERS"), {U(dir + "/Users"), {}, U(".config")});
  posix_dir base("/");
  return Common::DoCreateRegistry(out, HKEY_LOCAL_MACHINE, &base, std::move(tree));
}

// The brand key (the mount's key) of that registry.
inline std::unique_ptr<Common::RegKey> OpenBrand(const std::string& dir) {
  // The machine key is released on return while the brand key lives on. The result is null when an
  // opening failed, and callers must check for that.
  std::unique_ptr<Common::RegKey> machine, brand;
  Common::Error error = OpenMachine(dir, machine);
  EXPECT_FALSE(error) << Narrow(error.GetText());
  if (machine) error = machine->OpenSubkey(U("Software\\Zorvani"), brand);
  EXPECT_FALSE(error) << Narrow(error.GetText());
  return brand;
}

// Opens (creating) <key> in the brand mount, sets string values, releases.
inline void SetStrings(const std::string& dir, const std::string& key,
                       const std::vector<std::pair<std::string, std::string>>& values) {
  // Keys are released in reverse order, sub before brand, when the function returns. That release
  // writes the file, so callers can look at the disk right afterwards.
  std::unique_ptr<Common::RegKey> brand = OpenBrand(dir), sub;
  ASSERT_TRUE(brand);
  ASSERT_FALSE(brand->CreateSubkey(U(key), sub, false));
  for (const auto& [name, text] : values) {
    std::unique_ptr<Common::RegValue> value;
    ASSERT_FALSE(sub->CreateValue(U(name), value, false));
    ASSERT_FALSE(value->SetValue(RegValueVariant(U(text)), false));
  }
}

// The string value at key\name, or "<code>" of the error.
inline std::string GetString(Common::RegKey& brand, const std::string& key, const std::string& name) {
  // The steps are chained, and the first error stops the rest. It comes back in hex within angle
  // brackets: a deleted value reads as "<be0082>".
  std::unique_ptr<Common::RegKey> sub;
  std::unique_ptr<Common::RegValue> value;
  RegValueVariant data;
  Common::Error error = brand.OpenSubkey(U(key), sub);
  if (!error) error = sub->OpenValue(U(name), value, false);
  if (!error) error = value->GetValue(data, false);
  if (error) {
    std::ostringstream code;
    code << "<" << std::hex << error.GetCode() << ">";
    return code.str();
  }
  return data.index() == 0 ? Narrow(std::get<0>(data)) : "<not a string>";
}

// Opens a registry of its own, so the answer does not depend on keys the caller used earlier and
// has released.
inline std::string GetString(const std::string& dir, const std::string& key, const std::string& name) {
  std::unique_ptr<Common::RegKey> brand = OpenBrand(dir);
  return brand ? GetString(*brand, key, name) : "<no registry>";
}

// Runs `body` in a forked child; its exit status (1 when a check failed there).
inline int InChild(const std::function<void()>& body) {
  // Output still buffered at the fork would exist in both processes and could be printed twice.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    // _exit skips exit handlers and the destructors of the caller's objects, so the child does not
    // remove the test's Scratch. Objects local to body are already gone, and their write-back has
    // run in the child.
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A death by signal n gives 128 + n, so signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline std::string Hex(std::uint32_t code) {
  std::ostringstream s;
  s << std::hex << code;
  return s.str();
}

}  // namespace RegTest

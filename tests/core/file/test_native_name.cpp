// Native file names: undecodable bytes travel as U+F880..U+F8FF and come
// back unchanged, in a UTF-8 and in a Latin-1 process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/file/unix/native_name.h"
#include "core/file/unix/native_name_testing.h"

namespace {

struct Vector {
  std::string native;
  Common::UString name;
  bool toNative;    // name -> native gives `native`
  bool fromNative;  // native -> name gives `name`
};

// The converter is opened once per process for the default code page, so
// each code page runs in a child; the exit code counts the mismatches.
void CheckVectors(const char* codePage, const std::vector<Vector>& vectors) {
  SetNativeCodePageForTesting(codePage);
  int mismatches = 0;
  for (const Vector& v : vectors) {
    if (v.toNative && ConvertToNative(v.name.c_str()) != v.native) {
      std::fprintf(stderr, "to native: %s\n", v.native.c_str());
      ++mismatches;
    }
    if (v.fromNative && ConvertFromNative(v.native.c_str()) != v.name) {
      std::fprintf(stderr, "from native: %s\n", v.native.c_str());
      ++mismatches;
    }
  }
  std::fflush(stderr);
  _exit(mismatches);
}

TEST(NativeName, Utf8) {
  const std::vector<Vector> vectors = {
      {"f\xE9"
       "e",
       {'f', 0xF8E9, 'e'},
       true,
       true},
      {"caf\xC3\xA9", {'c', 'a', 'f', 0xE9}, true, true},
      {"\xE2\x82\xAC", {0x20AC}, true, true},
      {"\xC3", {0xF8C3}, true, true},
      {"a\xC3"
       "b",
       {'a', 0xF8C3, 'b'},
       true,
       false},
      {"", {0xD800}, true, false},  // a lone surrogate has no native form
      {"", {}, true, true},
  };
  EXPECT_EXIT(CheckVectors("UTF-8", vectors), testing::ExitedWithCode(0), "");
}

TEST(NativeName, Latin1) {
  const std::vector<Vector> vectors = {
      {"caf\xE9", {'c', 'a', 'f', 0xE9}, true, true},
      {"\xC3", {0xF8C3}, true, false},
      {"\xC3", {0xC3}, true, true},
      {"", {0x20AC}, true, false},  // not in Latin-1
      {"", {'a', 0x20AC, 0xF8C3}, true, false},
  };
  EXPECT_EXIT(CheckVectors("ISO-8859-1", vectors), testing::ExitedWithCode(0), "");
}

void ConvertFromThreads() {
  SetNativeCodePageForTesting("UTF-8");
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      const Common::UString name = {'x', 0xE9, 0xF8FF};
      for (int i = 0; i < 200; ++i) {
        if (ConvertToNative(name.c_str()) != "x\xC3\xA9\xFF") ++wrong;
        if (ConvertFromNative("x\xC3\xA9\xFF") != name) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  _exit(wrong.load() == 0 ? 0 : 1);
}

TEST(NativeName, ThreadsOpeningTheConverterTogether) {
  EXPECT_EXIT(ConvertFromThreads(), testing::ExitedWithCode(0), "");
}

}  // namespace

/*
 * Checks path joining, the layout of stack lines, the stack walk and the lookup of the program's
 * own path. Joining and layout are plain tables of text, and the walk runs in this process with
 * callbacks that count frames. The startup name is fixed when a process starts, so that test
 * launches a probe program with a chosen working directory and first argument and compares what it
 * prints.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/common/stack_trace.h"
#include "probe_runner.h"

namespace fs = std::filesystem;

namespace {

// The path is changed in place, one component at a time. For "/usr/lib" and "../bin/./x", ".."
// drops lib, bin is added, "." is skipped and x is added, giving "/usr/bin/x". Going up stops at
// "/", and a second path that starts with '/' replaces the first.
TEST(CombinePath, Table) {
  struct Case {
    const char* path;
    const char* relative;
    const char* result;
  } cases[] = {
      {"/usr/lib", "../bin/./x", "/usr/bin/x"},
      {"/", "a//b", "/a/b"},
      {"/usr/lib", "/etc", "/etc"},
      {"/", "..", "/"},
      {"/usr", "..", "/"},
      {"/usr", "../..", "/"},
      {"", "a", "a"},
      {"/opt", "./bin/dornick", "/opt/bin/dornick"},
      {"/a/b/", "c", "/a/b//c"},
      {"rel", "..", "r"},
      {"/x", "", "/x"},
  };
  for (const Case& c : cases) {
    std::string path = c.path;
    CombinePath(path, c.relative);
    EXPECT_EQ(path, c.result) << c.path << " + " << c.relative;
  }
}

// The symbol is demangled where possible and padded to 40 characters, the offset to 6. Longer
// values are not cut but push the rest to the right, as the AddReason row and the offset 0x2724a
// show. Without an offset, blanks keep its place. A line without parentheses is just padded to 40.
TEST(StackTrace, LineFormatTable) {
  struct Case {
    const char* raw;
    std::string formatted;
  } cases[] = {
      {"./prog(_ZN6Common5Error9AddReasonERKS0_+0x1a) [0x4005d4]",
       "./prog                         ( Common::Error::AddReason(Common::Error const&)  + 0x1a  )  [0x4005d4]"},
      {"/lib/libc.so.6(+0x2724a) [0x7f00]",
       "/lib/libc.so.6                 (                                           + 0x2724a)  [0x7f00]"},
      {"./prog(main) [0x1]", "./prog                         ( main" + std::string(36 + 4 + 6, ' ') + ")  [0x1]"},
      {"./prog(not_mangled+0x5) [0x2]",
       "./prog                         ( not_mangled                               + 0x5   )  [0x2]"},
      {"no parentheses here", "no parentheses here                     "},
      {"", "                                        "},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatStackFrameLine(c.raw), c.formatted) << c.raw;
}

TEST(StackTrace, WalkStopsWhenTheCallbackSaysSo) {
  int seen = 0;
  StackFramesRequest all{32,
                         [](std::uint32_t, const char* line, void* n) {
                           ++*static_cast<int*>(n);
                           // A null line would end the walk early and make the result false, so
                           // the check for true also covers the lines.
                           return line != nullptr;
                         },
                         &seen};
  EXPECT_TRUE(EnumerateStackFrames(all));
  // The exact depth depends on the build and the test runner, so a lower bound is enough.
  EXPECT_GT(seen, 2);
  int once = 0;
  StackFramesRequest first{32,
                           [](std::uint32_t, const char*, void* n) {
                             ++*static_cast<int*>(n);
                             return false;
                           },
                           &once};
  // The result is false when the callback ended the walk, and the count of 1 shows that no further
  // frame was delivered.
  EXPECT_FALSE(EnumerateStackFrames(first));
  EXPECT_EQ(once, 1);
}

TEST(ProgramPath, FromTheStartupName) {
  // The process id keeps runs at the same time apart, and the removal clears what an earlier
  // process with the same id may have left.
  const fs::path dir = fs::temp_directory_path() / ("progpath." + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "bin");
  // The link gives the probe a second path. The rows that start it through the link expect the
  // link's path, not its target.
  fs::create_symlink(CORE_PROBE_PATH, dir / "bin" / "dornick");
  struct Case {
    std::string cwd, path, argv0, expected;
  } cases[] = {
      // A relative name is joined to the working directory as it is written.
      {dir.string(), "./bin/dornick", "./bin/dornick", (dir / "bin" / "dornick").string() + "\n"},
      {dir.string(), "bin/../bin/dornick", "bin/../bin/dornick", (dir / "bin" / "dornick").string() + "\n"},
      {"", (dir / "bin" / "dornick").string(), (dir / "bin" / "dornick").string(),
       (dir / "bin" / "dornick").string() + "\n"},
      // A name without '/' falls back to /proc/self/exe.
      {"", CORE_PROBE_PATH, "dornick", fs::canonical(CORE_PROBE_PATH).string() + "\n"},
  };
  for (const Case& c : cases) {
    // The file to run and the name it is told are separate, so the last row can start the probe
    // under a bare name.
    ProbeResult r = RunProbe(c.path, {"program-path"}, {}, c.cwd, c.argv0);
    EXPECT_TRUE(r.Exited(0)) << c.argv0;
    EXPECT_EQ(r.out, c.expected) << c.argv0;
  }
  fs::remove_all(dir);
}

TEST(ProgramPath, WideFormMapsHighBytesToPrivateUse) {
  const std::string narrow = GetProgramPath();
  const Common::UString wide = GetProgramPathW();
  ASSERT_EQ(wide.size(), narrow.size());
  for (std::size_t i = 0; i < narrow.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(narrow[i]);
    // One unit for each byte, without decoding UTF-8, which is why the sizes match: 0xC3 becomes
    // 0xF8C3.
    EXPECT_EQ(wide[i], b < 0x80 ? b : 0xF800 + b);
  }
}

}  // namespace

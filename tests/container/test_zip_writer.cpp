// The archive writer: entry methods and order as asked, and list lines it refuses.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

using namespace E2e;

namespace {

RunResult Zip(const ScratchDir& dir, const std::string& list, std::vector<std::string> extra = {}) {
  WriteFile(dir / "list", list);
  std::vector<std::string> argv{ZIP_WRITER, "--list", dir / "list", "--output", dir / "out.zip"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return RunProgram(argv);
}

TEST(ZipWriter, WritesMethodsAndOrderAsAsked) {
  ScratchDir dir("zipw");
  const std::string text(2000, 'a');
  WriteFile(dir / "text", text);
  WriteFile(dir / "empty", "");
  // The list order differs from the expected one, so only --sort can explain the result:
  // "A-stored" moves ahead of "b/" because 'A' (0x41) is below 'b' (0x62).
  auto r =
      Zip(dir, "b/\nb/Packed\t" + dir / "text" + "\nA-stored\t" + dir / "text" + "\tstored\nc\t" + dir / "empty" + "\n",
          {"--sort"});
  ASSERT_EQ(r.status, 0) << r.err;

  auto list = RunProgram({"unzip", "-Z", "-l", dir / "out.zip"});
  ASSERT_EQ(list.status, 0) << list.err;
  std::vector<std::string> rows;
  for (size_t at = 0, nl; (nl = list.out.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string line = list.out.substr(at, nl - at);
    // Keeps the entry rows, which open with a permission string, and drops the heading and totals
    // lines.
    if (line.size() > 10 && (line[0] == '-' || line[0] == 'd')) rows.push_back(line);
  }
  ASSERT_EQ(rows.size(), 4u) << list.out;
  EXPECT_NE(rows[0].find(" stor "), std::string::npos) << rows[0];  // A-stored
  EXPECT_NE(rows[0].find(" A-stored"), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find(" stor "), std::string::npos) << rows[1];  // b/
  EXPECT_NE(rows[2].find(" defN "), std::string::npos) << rows[2];  // b/Packed
  // No method was asked for here or for b/Packed, yet the empty file is expected stored and the
  // 2000 equal bytes deflated.
  EXPECT_NE(rows[3].find(" stor "), std::string::npos) << rows[3];  // c, empty
  EXPECT_NE(rows[3].find(" c"), std::string::npos) << rows[3];

  auto a = RunProgram({"unzip", "-p", dir / "out.zip", "b/Packed"});
  EXPECT_EQ(a.out, text);
  EXPECT_EQ(RunProgram({"unzip", "-tq", dir / "out.zip"}).status, 0);
}

TEST(ZipWriter, InputsOfManyPiecesComeOutWhole) {
  // Inputs are read in pieces of 1 MiB: sizes across that boundary, both
  // methods, with --align moving the stored data.
  ScratchDir dir("zipw");
  std::string data;
  // The size is 2.5 MiB + 3 bytes: two full pieces and a partial one. The top byte of a wrapping
  // generator gives repeatable data that hardly compresses.
  for (unsigned state = 7; data.size() < (5u << 19) + 3;) data += char((state = state * 1103515245u + 12345u) >> 24);
  WriteFile(dir / "big", data);
  // Exactly one piece, so the end of the input falls on the boundary.
  WriteFile(dir / "exact", data.substr(0, 1u << 20));
  auto r = Zip(dir,
               "big\t" + dir / "big" + "\nbig.stored\t" + dir / "big" + "\tstored\nexact\t" + dir / "exact" +
                   "\nexact.stored\t" + dir / "exact" + "\tstored\n",
               {"--align", "4096"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(RunProgram({"unzip", "-tq", dir / "out.zip"}).status, 0);
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(RunProgram({"unzip", "-p", dir / "out.zip", "big"}).out == data);
  EXPECT_TRUE(RunProgram({"unzip", "-p", dir / "out.zip", "big.stored"}).out == data);
  EXPECT_TRUE(RunProgram({"unzip", "-p", dir / "out.zip", "exact"}).out == data.substr(0, 1u << 20));
  EXPECT_TRUE(RunProgram({"unzip", "-p", dir / "out.zip", "exact.stored"}).out == data.substr(0, 1u << 20));
}

TEST(ZipWriter, FailureLeavesNoArchiveAndKeepsAnEarlierOne) {
  ScratchDir dir("zipw");
  WriteFile(dir / "f", "x");
  // The first line is good and the second fails, so one valid entry must not be enough to leave an
  // archive.
  const std::string failing = "a\t" + dir / "f" + "\nb\t" + dir / "missing" + "\n";
  EXPECT_EQ(Zip(dir, failing).status, 1);
  EXPECT_FALSE(Exists(dir / "out.zip"));

  ASSERT_EQ(Zip(dir, "a\t" + dir / "f" + "\n").status, 0);
  const std::string earlier = ReadFile(dir / "out.zip");
  EXPECT_EQ(Zip(dir, failing).status, 1);
  EXPECT_EQ(ReadFile(dir / "out.zip"), earlier);
  // The full listing also shows that the failed run left no extra file beside the archive.
  EXPECT_EQ(RunProgram({"ls", dir.Path()}).out, "f\nlist\nout.zip\n");
  // The earlier archive may itself be a source of the next one.
  ASSERT_EQ(Zip(dir, "old.zip\t" + dir / "out.zip" + "\tstored\n").status, 0);
  EXPECT_TRUE(RunProgram({"unzip", "-p", dir / "out.zip", "old.zip"}).out == earlier);
}

struct BadList {
  // Becomes the suffix of the test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* what;
  std::string list;
};

// GoogleTest finds this by argument type and prints the short label in place of the list, which
// can be over 65536 characters long.
void PrintTo(const BadList& c, std::ostream* os) { *os << c.what; }

class ZipWriterRefuses : public ::testing::TestWithParam<BadList> {};

TEST_P(ZipWriterRefuses, ListLine) {
  ScratchDir dir("zipw");
  WriteFile(dir / "f", "x");
  std::string list = GetParam().list;
  // Each '@' becomes the path of a real file, so a refusal comes from the rest of the line. The
  // search restarts at the front, so the path itself must hold no '@'.
  for (size_t at; (at = list.find('@')) != std::string::npos;) list.replace(at, 1, dir / "f");
  auto r = Zip(dir, list);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("zip_writer: "), std::string::npos) << r.err;
}

// 0x10000 is 65536, one more than the 16-bit name length field of a zip entry can hold.
INSTANTIATE_TEST_SUITE_P(Cases, ZipWriterRefuses,
                         ::testing::Values(BadList{"absolute_name", "/etc/x\t@\n"}, BadList{"parent_name", "../x\t@\n"},
                                           BadList{"backslash_name", "a\\b\t@\n"}, BadList{"no_source", "file\n"},
                                           BadList{"directory_with_source", "d/\t@\n"},
                                           BadList{"unknown_method", "f\t@\tbzip2\n"},
                                           BadList{"missing_source", "f\t/nonexistent/file\n"},
                                           BadList{"name_too_long", std::string(0x10000, 'n') + "\t@\n"}),
                         [](const auto& p) { return std::string(p.param.what); });

}  // namespace

#pragma once
// What rpm says of package files, asked once: every tag the package
// questions use comes from one "rpm -qp" per file, or one for a whole set of
// files, and is kept as the exact output that a query of that tag alone
// ("%{TAG}", or "[%{TAG};]" for a list) would have printed.
#include <map>
#include <memory>
#include <string>
#include <vector>

// The tags, in the order of the combined query.
enum class RpmTag : int {
  NAME,
  SUMMARY,
  DESCRIPTION,
  VERSION,
  RELEASE,
  VENDOR,
  SIZE,
  REQUIRENAME,
  CONFLICTNAME,
  OBSOLETENAME,
};
inline constexpr int kRpmTagCount = 10;
// Tags from this one on are asked in the list form.
inline constexpr RpmTag kFirstRpmListTag = RpmTag::REQUIRENAME;

const char* RpmTagName(RpmTag tag);

// One file's outputs, indexed by RpmTag.
struct RpmFileAnswers {
  std::string outputs[kRpmTagCount];
  const std::string& operator[](RpmTag tag) const { return outputs[static_cast<int>(tag)]; }
};

// Characters that no package file path handed to rpm may hold: rpm reads
// its file arguments once more as patterns and quoted words of its own.
inline constexpr const char kRpmUnsafePathCharacters[] = "*?[]{}~\\\"";

// A package file's path as one word of a shell line that runs rpm, which
// reads a file argument holding a quote once more by its own quoting and
// pattern rules: such a path stands in double quotes, each white-space
// character c as "[c]", shell-quoted around them. The path holds none of kRpmUnsafePathCharacters.
std::string RpmFileArgument(const std::string& path);

// The combined query command for the files (each quoted).
std::string RpmCombinedQueryCommand(const std::vector<std::string>& files);

// Reads the combined query's output for `count` files, as many records as
// files. False when the output is not exactly that (a file rpm could not
// read prints no record).
bool ParseRpmCombinedOutput(const std::string& output, std::size_t count, std::vector<RpmFileAnswers>& answers);

// The answers for one file, from one rpm run. Whatever rpm prints for the
// file (no record when it cannot read it, several when it reads the file as
// a list of packages) is what the single-tag queries would have printed.
RpmFileAnswers QueryRpmFile(const std::string& file);

// The package files of one master list: the first question about any of
// them asks rpm about all that are not yet answered, in one run where rpm
// is sure to print one record per file.
class RpmFileQueries {
 public:
  void Add(const std::string& file);
  const RpmFileAnswers& Answers(const std::string& file);

 private:
  void AskPending();

  std::vector<std::string> pending_;
  std::map<std::string, RpmFileAnswers> answers_;
};

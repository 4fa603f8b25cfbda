#include "products/pondrel/install/msi/linux_install/package_rpm_query.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "core/linex/create_process.h"
#include "products/pondrel/install/msi/linux_install/command_runner.h"

namespace {

const char* const kTagNames[kRpmTagCount] = {"NAME",   "SUMMARY", "DESCRIPTION", "VERSION",      "RELEASE",
                                             "VENDOR", "SIZE",    "REQUIRENAME", "CONFLICTNAME", "OBSOLETENAME"};

// rpm's format escapes: every field ends with a vertical tab, every value of
// a list with a form feed. Text values are written shell-quoted, so any byte
// inside them is plain text; what stands unquoted ("(none)" for a missing
// tag, numbers) holds neither byte.
constexpr char kFieldEnd = '\v';
constexpr char kValueEnd = '\f';

// Files per rpm run, so that the command stays far below the argument limit.
constexpr std::size_t kFilesPerRun = 256;

bool IsListTag(int tag) { return tag >= static_cast<int>(kFirstRpmListTag); }

std::string CombinedFormat() {
  std::string format;
  for (int tag = 0; tag < kRpmTagCount; ++tag) {
    const std::string name = kTagNames[tag];
    if (IsListTag(tag))
      format += "[%{" + name + ":shescape}\\f]";
    else if (static_cast<RpmTag>(tag) == RpmTag::SIZE)
      format += "%{" + name + "}";
    else
      format += "%{" + name + ":shescape}";
    format += "\\v";
  }
  return format;
}

// One value at `pos`, ending before `end`: a shell-quoted text ('...', each
// ' inside written '\'') or unquoted text up to the next separator.
bool ReadValue(const std::string& output, std::size_t& pos, char end, std::string& value) {
  value.clear();
  if (pos < output.size() && output[pos] == '\'') {
    for (;;) {
      const std::size_t close = output.find('\'', pos + 1);
      if (close == std::string::npos) return false;
      value.append(output, pos + 1, close - pos - 1);
      pos = close + 1;
      if (output.compare(pos, 3, "\\''") != 0) break;
      value.push_back('\'');
      pos += 2;  // on the quote that opens the next piece
    }
  } else {
    const std::size_t stop = output.find_first_of("\v\f", pos);
    if (stop == std::string::npos) return false;
    value.assign(output, pos, stop - pos);
    pos = stop;
  }
  if (pos >= output.size() || output[pos] != end) return false;
  ++pos;
  return true;
}

bool ReadRecord(const std::string& output, std::size_t& pos, RpmFileAnswers& answers) {
  std::string value;
  for (int tag = 0; tag < kRpmTagCount; ++tag) {
    std::string& out = answers.outputs[tag];
    out.clear();
    if (!IsListTag(tag)) {
      if (!ReadValue(output, pos, kFieldEnd, out)) return false;
      continue;
    }
    // As "[%{TAG};]" prints it: every value followed by ';'.
    while (pos < output.size() && output[pos] != kFieldEnd) {
      if (!ReadValue(output, pos, kValueEnd, value)) return false;
      out += value;
      out.push_back(';');
    }
    if (pos >= output.size()) return false;
    ++pos;
  }
  return true;
}

// An absolute path that rpm takes as it stands (no pattern to expand) to a
// file with the RPM lead: rpm prints one record for it or none.
bool IsPlainPackageFile(const std::string& file) {
  if (file.empty() || file[0] != '/' || file.find_first_of(kRpmUnsafePathCharacters) != std::string::npos) return false;
  // Non-blocking, so that a FIFO in the file's place cannot hold the run.
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat status {};
  unsigned char lead[4] = {};
  const bool read = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                    ::read(fd, lead, sizeof lead) == static_cast<ssize_t>(sizeof lead);
  close(fd);
  static const unsigned char kMagic[4] = {0xED, 0xAB, 0xEE, 0xDB};
  return read && memcmp(lead, kMagic, sizeof lead) == 0;
}

}  // namespace

std::string RpmFileArgument(const std::string& path) {
  // A path without a quote rpm takes as it stands. One with a quote rpm
  // unquotes and then matches as a pattern, in which any white space (a
  // blank, a tab, a line feed) would be escaped into no match: in double
  // quotes, each such character as the pattern "[c]", which matches it alone.
  if (path.find('\'') == std::string::npos) return ShellQuote(path);
  std::string word = "\"";
  for (char c : path) word += isspace(static_cast<unsigned char>(c)) ? std::string("[") + c + "]" : std::string(1, c);
  return ShellQuote(word + "\"");
}

const char* RpmTagName(RpmTag tag) { return kTagNames[static_cast<int>(tag)]; }

std::string RpmCombinedQueryCommand(const std::vector<std::string>& files) {
  std::string command = "rpm -qp --queryformat '" + CombinedFormat() + "'";
  for (const std::string& file : files) command += " " + RpmFileArgument(file);
  return command;
}

bool ParseRpmCombinedOutput(const std::string& output, std::size_t count, std::vector<RpmFileAnswers>& answers) {
  answers.assign(count, RpmFileAnswers());
  std::size_t pos = 0;
  for (RpmFileAnswers& record : answers) {
    if (!ReadRecord(output, pos, record)) return false;
  }
  return pos == output.size();
}

RpmFileAnswers QueryRpmFile(const std::string& file) {
  const std::string output = ReadCommandOutput(RpmCombinedQueryCommand({file}));
  RpmFileAnswers answers;
  RpmFileAnswers record;
  std::size_t pos = 0;
  while (pos < output.size() && ReadRecord(output, pos, record)) {
    for (int tag = 0; tag < kRpmTagCount; ++tag) answers.outputs[tag] += record.outputs[tag];
  }
  return answers;
}

void RpmFileQueries::Add(const std::string& file) {
  if (answers_.count(file) == 0) pending_.push_back(file);
}

const RpmFileAnswers& RpmFileQueries::Answers(const std::string& file) {
  auto found = answers_.find(file);
  if (found != answers_.end()) return found->second;
  AskPending();
  found = answers_.find(file);
  if (found != answers_.end()) return found->second;
  return answers_.emplace(file, QueryRpmFile(file)).first->second;
}

void RpmFileQueries::AskPending() {
  std::vector<std::string> plain;
  for (const std::string& file : pending_) {
    if (answers_.count(file) == 0 && IsPlainPackageFile(file)) plain.push_back(file);
  }
  pending_.clear();
  for (std::size_t first = 0; first < plain.size(); first += kFilesPerRun) {
    const std::vector<std::string> files(
        plain.begin() + static_cast<std::ptrdiff_t>(first),
        plain.begin() + static_cast<std::ptrdiff_t>(std::min(first + kFilesPerRun, plain.size())));
    std::vector<RpmFileAnswers> answers;
    // A file rpm could not read leaves the records unmatched; those files are
    // then asked one by one, when a question comes.
    if (!ParseRpmCombinedOutput(ReadCommandOutput(RpmCombinedQueryCommand(files)), files.size(), answers)) continue;
    for (std::size_t i = 0; i < files.size(); ++i) answers_.emplace(files[i], std::move(answers[i]));
  }
}

/*
 * Answers questions about distribution packages by running yum or apt-cache and parsing what they
 * print. On the YUM side a question looks in the kept YumInfo first; when it finds nothing, yum is
 * asked from its cache and, if no section could be read, once more with repository access, each
 * run merging its fields into the same YumInfo. On the APT side one run at construction fills a
 * record that later calls only read. Both commands run under LANG=C because the parsers match
 * English field names.
 */
#include "products/pondrel/install/msi/linux_install/package_yum_apt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/linex/child_output.h"
#include "core/linex/create_process.h"
#include "products/pondrel/install/msi/linux_install/command_runner.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool IsFieldNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Where the next "\nField-Name: " begins after `from`, or npos.
size_t NextAptField(const std::string& text, size_t from) {
  // A field needs at least one name character right after the line feed and then ": ".
  // Continuation lines start with a blank, so "\n see also: x" is passed over and stays part of
  // the value.
  for (size_t at = text.find('\n', from); at != std::string::npos; at = text.find('\n', at + 1)) {
    size_t end = at + 1;
    while (end < text.size() && IsFieldNameChar(text[end])) ++end;
    if (end > at + 1 && text.compare(end, 2, ": ") == 0) return at;
  }
  return std::string::npos;
}

}  // namespace

std::vector<std::string> ReadCommandOutputLines(const std::string& command) {
  std::vector<std::string> lines;
  FILE* stream = Commands().POpen(command, "r", nullptr);
  if (stream == nullptr) {
    LogInfo("POpen(%s) - failed!", command.c_str());
    return lines;
  }
  LogInfo("POpen(%s) success, result: ", command.c_str());
  const std::string output = ReadPOpenOutput(stream);
  Commands().PClose(stream);
  // Pieces of at most 4095 bytes, as one fgets of 4096 takes them.
  for (std::size_t at = 0; at < output.size();) {
    std::size_t end = output.find('\n', at);
    // The end is one past the line feed, or the end of the output, but at most 4095 bytes on. A
    // line of 5000 bytes becomes two entries, of 4095 and 905 bytes.
    end = std::min(end == std::string::npos ? output.size() : end + 1, at + 4095);
    const std::string piece = output.substr(at, end - at);
    // Counting on the C string also ends the entry at an embedded NUL byte; the log line below
    // still prints the piece with its line feed.
    lines.emplace_back(piece, 0, strcspn(piece.c_str(), "\r\n"));
    LogInfo(" %s", piece.c_str());
    at = end;
  }
  return lines;
}

std::uint64_t ParseYumSize(const std::string& line, const std::string& value) {
  // from_chars does not skip leading blanks, so they are stepped over here.
  size_t start = value.find_first_not_of(" \t");
  if (start == std::string::npos) return 0;
  double number = 0;
  auto [end, error] = std::from_chars(value.data() + start, value.data() + value.size(), number);
  (void)end;
  // The negated comparison refuses NaN as well as negative numbers; from_chars accepts the text
  // "nan".
  if (error != std::errc() || !(number >= 0)) return 0;
  // The unit letter is looked for in the whole line, M before K: "Size : 1.5 M" gives 1.5 *
  // 1048576 = 1572864.
  if (line.find('M') != std::string::npos)
    number *= 1048576;
  else if (line.find('K') != std::string::npos)
    number *= 1024;
  // Converting a double of 2^64 or more to the 64-bit result would be undefined, so such values,
  // infinity included, give 0.
  if (!(number < 18446744073709551616.0)) return 0;
  return static_cast<std::uint64_t>(number);
}

bool ParseYumInfoSection(const std::vector<std::string>& lines, YumInfo& info) {
  auto isHeader = [](const std::string& line) {
    return StartsWith(line, "Installed Packages") || StartsWith(line, "Available Packages");
  };
  size_t header = 0;
  while (header < lines.size() && !isHeader(lines[header])) ++header;
  // A header that is the last line has no fields below it and counts as no section.
  if (header + 1 >= lines.size()) return false;

  // The attribute that continuation lines add to; -1 while there is none. "Description : A tool"
  // followed by " : for files" yields "A tool for files".
  int field = -1;
  for (size_t i = header + 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    size_t colon = line.find(": ");
    std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 2);
    bool store = true;
    if (StartsWith(line, "Summary")) {
      field = kAttrSummary;
    } else if (StartsWith(line, "Description")) {
      field = kAttrDescription;
    } else if (StartsWith(line, "Version")) {
      field = kAttrVersion;
    } else if (StartsWith(line, "Release")) {
      field = kAttrRelease;
    } else if (StartsWith(line, "Name")) {
      info.name = value;
      // Erasing first lets the reported name replace the kept one; the other attributes are
      // appended to when they already have a text.
      info.attributes.erase(kAttrName);
      field = kAttrName;
    } else if (StartsWith(line, "Size")) {
      info.size = ParseYumSize(line, value);
      store = false;
    } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      // a continuation line keeps the field
    } else {
      field = -1;
      store = false;
    }
    if (store && field != -1 && !value.empty()) {
      auto found = info.attributes.find(field);
      if (found != info.attributes.end())
        found->second += " " + value;
      else
        info.attributes[field] = value;
    }
    // A second header ends the reading, so installed and available data of one answer are not
    // mixed.
    if (isHeader(line)) break;
  }
  return true;
}

std::string ParseAptCacheAttribute(const std::string& output, const std::string& attribute) {
  if (output.empty()) {
    LogError("Cannot parse '%s' attribute in empty apt-cache", attribute.c_str());
    return {};
  }
  std::string key = attribute + ": ";
  // The leading line feed ties the key to the start of a line; without it "Size: " would also
  // match inside "Installed-Size: ".
  size_t at = output.find("\n" + key);
  if (at == std::string::npos) {
    LogError("Cannot parse '%s' attribute in apt-cache:\n%s", key.c_str(), output.c_str());
    return {};
  }
  size_t start = at + 1 + key.size();
  // The value stops before the line feed that introduces the next field. The last field runs to
  // the end of the output and keeps its trailing line feeds.
  size_t end = NextAptField(output, start);
  std::string value = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
  LogInfo("Parsed '%s' attribute result is '%s'", key.c_str(), value.c_str());
  return value;
}

bool YumPackageQuery::Load(bool useCache) {
  // The first run asks for the given name and keeps it as the name attribute; later runs ask for
  // the name yum reported, if it reported one.
  if (!started_) {
    info_.name = given_;
    info_.attributes[kAttrName] = given_;
    started_ = true;
  }
  if (info_.name.empty()) return false;
  std::string command = std::string("LANG=C yum ") + (useCache ? "-C" : "") + " info " + ShellQuote(info_.name);
  return ParseYumInfoSection(ReadCommandOutputLines(command), info_);
}

void YumPackageQuery::LoadCachedThenRemote() {
  // Only a missing section leads to the second run; a cached section that lacks the wanted field
  // does not.
  if (!Load(true)) Load(false);
}

std::string YumPackageQuery::Attribute(int key) {
  auto found = info_.attributes.find(key);
  if (found != info_.attributes.end()) return found->second;
  LoadCachedThenRemote();
  found = info_.attributes.find(key);
  if (found != info_.attributes.end()) return found->second;
  // The empty entry lets the next call for this key return from the map without starting yum.
  info_.attributes[key] = std::string();
  return {};
}

std::uint64_t YumPackageQuery::Size() {
  // Zero means not known yet, so the query is repeated on each call until a nonzero size has been
  // read.
  if (info_.size == 0) LoadCachedThenRemote();
  return info_.size;
}

const std::string& YumPackageQuery::InstallName() {
  if (info_.name.empty()) LoadCachedThenRemote();
  return given_;
}

AptPackageInfo LoadAptPackageInfo(const std::string& name) {
  AptPackageInfo info;
  info.name = name;
  std::string output;
  if (name.empty()) {
    LogError("Cannot get apt-cache info of empty package name");
  } else {
    std::string command = "LANG=C apt-cache show --no-all-versions " + ShellQuote(name);
    int code = Commands().RunProcessCaptureOutput(output, command.c_str(), false, nullptr);
    if (code != 0) {
      LogError("Error after executing %s to get %s package info:\n%sReturn value: %d", command.c_str(), name.c_str(),
               output.c_str(), code);
      // A failed run may have printed an error text; once it is cleared, the parse calls below log
      // and return empty values.
      output.clear();
    } else {
      LogInfo("Apt-cache info of %s is:\n%s", name.c_str(), output.c_str());
    }
  }
  std::string size = ParseAptCacheAttribute(output, "Size");
  if (!size.empty()) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), value);
    // The number may be followed by blanks and line ends only: "1234\n" gives 1234, "12 kB" gives
    // 0.
    bool rest_blank = std::strspn(end, " \t\r\n") == static_cast<size_t>(size.data() + size.size() - end);
    info.size = error == std::errc() && rest_blank ? value : 0;
  }
  info.attributes[kAttrName] = name;
  info.attributes[kAttrDescription] = ParseAptCacheAttribute(output, "Description-en");
  info.attributes[kAttrVersion] = ParseAptCacheAttribute(output, "Version");
  info.attributes[kAttrVendor] = ParseAptCacheAttribute(output, "Maintainer");
  return info;
}

void PackageYUM::GetAttribute(PackageAttribute key, Common::UString& text) {
  text = WidenBytes(query_.Attribute(static_cast<int>(key)));
}

void PackageAPT::GetAttribute(PackageAttribute key, Common::UString& text) {
  int index = static_cast<int>(key);
  // The index is checked against the six array slots; summary and release are in range but are not
  // filled for APT, so they come back empty.
  text = index >= 0 && index < 6 ? WidenBytes(info_.attributes[index]) : Common::UString();
}

std::unique_ptr<PackageImpl> CreatePackageYUM(const std::string& name) { return std::make_unique<PackageYUM>(name); }

std::unique_ptr<PackageImpl> CreatePackageAPT(const std::string& name) { return std::make_unique<PackageAPT>(name); }

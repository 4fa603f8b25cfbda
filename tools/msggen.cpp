// Builds a message table from its one source file.
//
//   msggen --source messages.txt --stamp N --catalogue NAME.msg
//          --header out/message_ids.h --image out/message_image.cpp
//          --archive-dir out/archive [--image-symbol SYMBOL]
//          [--translation LANG=file.txt ...]
//
// Writes the id header, the compiled-in English image (a C++ array in the
// catalogue format), an empty root catalogue and one catalogue per
// translation (<archive-dir>/<LANG>/<NAME>.msg). Source lines are
// NAME<TAB>W|A<TAB>text; translation lines NAME<TAB>text. A translation that
// lacks a name gets the English text.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Message {
  std::string name;
  bool narrow = false;
  std::string text;  // escapes still in place
  int line = 0;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw std::runtime_error(where + ": " + what);
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(path, "cannot open");
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool IsIdentifier(const std::string& s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool Skipped(const std::string& line) { return line.empty() || line[0] == '#'; }

std::vector<Message> ReadSource(const std::string& path) {
  std::vector<Message> out;
  std::set<std::string> seen;
  auto lines = ReadLines(path);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (Skipped(line)) continue;
    std::string where = path + ":" + std::to_string(i + 1);
    auto t1 = line.find('\t');
    if (t1 == std::string::npos) Fail(where, "expected NAME<TAB>W|A<TAB>text");
    auto t2 = line.find('\t', t1 + 1);
    Message m;
    m.name = line.substr(0, t1);
    std::string kind = line.substr(t1 + 1, t2 == std::string::npos ? std::string::npos : t2 - t1 - 1);
    m.text = t2 == std::string::npos ? std::string() : line.substr(t2 + 1);
    m.line = static_cast<int>(i + 1);
    if (!IsIdentifier(m.name)) Fail(where, "bad name '" + m.name + "'");
    if (kind == "W") {
      m.narrow = false;
    } else if (kind == "A") {
      m.narrow = true;
    } else {
      Fail(where, "kind must be W or A, not '" + kind + "'");
    }
    if (!seen.insert(m.name).second) Fail(where, "duplicate name " + m.name);
    out.push_back(std::move(m));
  }
  if (out.empty()) Fail(path, "no messages");
  return out;
}

std::map<std::string, std::string> ReadTranslation(const std::string& path, const std::set<std::string>& names) {
  std::map<std::string, std::string> out;
  auto lines = ReadLines(path);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (Skipped(line)) continue;
    std::string where = path + ":" + std::to_string(i + 1);
    auto t = line.find('\t');
    if (t == std::string::npos) Fail(where, "expected NAME<TAB>text");
    std::string name = line.substr(0, t);
    if (!names.count(name)) Fail(where, "unknown name " + name);
    if (!out.emplace(name, line.substr(t + 1)).second) Fail(where, "duplicate name " + name);
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One piece of a text: a code point from UTF-8, or a unit given as \uXXXX.
struct Piece {
  std::uint32_t value;
  bool unit;  // \uXXXX: one UTF-16 unit (or one byte in a narrow text)
};

std::vector<Piece> Decode(const std::string& s, const std::string& where) {
  std::vector<Piece> out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      if (i + 1 >= s.size()) Fail(where, "backslash at end of text");
      char e = s[i + 1];
      if (e == 'n')
        out.push_back({'\n', false});
      else if (e == 'r')
        out.push_back({'\r', false});
      else if (e == 't')
        out.push_back({'\t', false});
      else if (e == '\\')
        out.push_back({'\\', false});
      else if (e == 'u') {
        if (i + 6 > s.size()) Fail(where, "short \\u escape");
        std::uint32_t v = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
          int d = HexDigit(s[k]);
          if (d < 0) Fail(where, "bad \\u escape");
          v = v * 16 + static_cast<std::uint32_t>(d);
        }
        if (v == 0) Fail(where, "\\u0000 would end the text");
        out.push_back({v, true});
        i += 6;
        continue;
      } else {
        Fail(where, std::string("unknown escape \\") + e);
      }
      i += 2;
      continue;
    }
    std::uint32_t cp;
    std::size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      n = 4;
    } else {
      Fail(where, "invalid UTF-8");
    }
    if (i + n > s.size()) Fail(where, "truncated UTF-8");
    for (std::size_t k = 1; k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) Fail(where, "invalid UTF-8");
      cp = (cp << 6) | (cc & 0x3F);
    }
    static const std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) Fail(where, "invalid UTF-8");
    out.push_back({cp, false});
    i += n;
  }
  return out;
}

void Put16(std::vector<unsigned char>& b, std::uint32_t v) {
  b.push_back(static_cast<unsigned char>(v & 0xFF));
  b.push_back(static_cast<unsigned char>(v >> 8));
}

void Put32At(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<unsigned char>(v >> (8 * k));
}

std::vector<unsigned char> EncodeWide(const std::string& text, const std::string& where) {
  std::vector<unsigned char> out;
  for (const Piece& p : Decode(text, where)) {
    if (p.unit || p.value < 0x10000) {
      Put16(out, p.value);
    } else {
      std::uint32_t v = p.value - 0x10000;
      Put16(out, 0xD800 + (v >> 10));
      Put16(out, 0xDC00 + (v & 0x3FF));
    }
  }
  Put16(out, 0);
  return out;
}

// Narrow texts keep their source bytes (UTF-8); \u00XX gives the byte XX.
std::vector<unsigned char> EncodeNarrow(const std::string& text, const std::string& where) {
  std::vector<unsigned char> out;
  for (const Piece& p : Decode(text, where)) {
    if (p.unit) {
      if (p.value > 0xFF) Fail(where, "\\u escape above 00FF in a narrow text");
      out.push_back(static_cast<unsigned char>(p.value));
    } else if (p.value < 0x80) {
      out.push_back(static_cast<unsigned char>(p.value));
    } else {
      // Re-encode the code point as UTF-8.
      std::uint32_t v = p.value;
      if (v < 0x800) {
        out.push_back(static_cast<unsigned char>(0xC0 | (v >> 6)));
      } else if (v < 0x10000) {
        out.push_back(static_cast<unsigned char>(0xE0 | (v >> 12)));
        out.push_back(static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F)));
      } else {
        out.push_back(static_cast<unsigned char>(0xF0 | (v >> 18)));
        out.push_back(static_cast<unsigned char>(0x80 | ((v >> 12) & 0x3F)));
        out.push_back(static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F)));
      }
      out.push_back(static_cast<unsigned char>(0x80 | (v & 0x3F)));
    }
  }
  out.push_back(0);
  return out;
}

// texts[k] is the source text of entry k (English or translated).
std::vector<unsigned char> BuildImage(const std::vector<Message>& msgs, const std::vector<std::string>& texts,
                                      std::uint32_t stamp, const std::string& source) {
  const std::size_t n = msgs.size();
  std::vector<unsigned char> image(8 + 4 * n, 0);
  std::vector<std::size_t> start(n);
  for (int pass = 0; pass < 2; ++pass) {
    const bool narrow = pass == 1;
    for (std::size_t k = 0; k < n; ++k) {
      if (msgs[k].narrow != narrow) continue;
      std::string where = source + ":" + std::to_string(msgs[k].line) + " (" + msgs[k].name + ")";
      auto bytes = narrow ? EncodeNarrow(texts[k], where) : EncodeWide(texts[k], where);
      start[k] = image.size();
      image.insert(image.end(), bytes.begin(), bytes.end());
    }
  }
  if (image.size() > 0xFFFFFFFFu) Fail(source, "table too large");
  Put32At(image, 0, static_cast<std::uint32_t>(image.size()));
  Put32At(image, 4, stamp);
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t entry = 8 + 4 * k;
    Put32At(image, entry, static_cast<std::uint32_t>(start[k] - entry));
  }
  return image;
}

// Writes only when the content changed, so that dependents are not rebuilt.
void WriteFile(const std::filesystem::path& path, const std::string& content) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream old;
      old << in.rdbuf();
      if (old.str() == content) return;
    }
  }
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) Fail(path.string(), "cannot write");
}

// The source text shortened for a // comment; a trailing backslash would
// splice the next line into the comment.
std::string CommentText(const std::string& text) {
  std::string out = text.size() > 70 ? text.substr(0, 67) + "..." : text;
  while (!out.empty() && (out.back() == '\\' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string Header(const std::vector<Message>& msgs, std::uint32_t stamp, const std::string& catalogue) {
  std::ostringstream h;
  h << "#pragma once\n"
       "// Generated by tools/msggen from resources/messages/messages.txt; do not edit.\n"
       "//\n"
       "// Naming: each line NAME<TAB>W|A<TAB>text of the source gives one constant\n"
       "// MSG_<NAME> (no namespace). A wide message (W) has the type MessageId and\n"
       "// GetMessageText returns its UTF-16 text; a narrow one (A) has the type\n"
       "// MessageIdA and GetMessageText returns 8-bit text. The value is the byte\n"
       "// offset of the message's entry in the catalogue image (8 + 4 * index).\n"
       "#include <cstdint>\n\n"
       "#include \"core/common/resource/message_table.h\"\n\n";
  for (std::size_t k = 0; k < msgs.size(); ++k) {
    const Message& m = msgs[k];
    h << "// " << CommentText(m.text) << "\n";
    h << "inline constexpr " << (m.narrow ? "MessageIdA" : "MessageId") << " MSG_" << m.name << "{" << (8 + 4 * k)
      << "};\n";
  }
  h << "\n// The table as a whole.\n";
  h << "inline constexpr std::uint32_t kMessageTableStamp = " << stamp << ";\n";
  h << "inline constexpr std::uint32_t kMessageCount = " << msgs.size() << ";\n";
  h << "// Kind of each entry in id order: 'W' wide, 'A' narrow.\n";
  h << "inline constexpr char kMessageKinds[] = \"";
  for (const Message& m : msgs) h << (m.narrow ? 'A' : 'W');
  h << "\";\n";
  h << "// The catalogue's entry name in the resource archive (root and language folders).\n";
  h << "inline constexpr char kMessageCatalogueEntry[] = \"" << catalogue << "\";\n";
  return h.str();
}

std::string ImageSource(const std::vector<unsigned char>& image, const std::string& symbol) {
  std::ostringstream s;
  s << "// Generated by tools/msggen; do not edit. The compiled-in English catalogue.\n"
       "#include <cstddef>\n\n"
       "extern const std::size_t "
    << symbol << "_size;\n"
    << "extern const unsigned char " << symbol << "[];\n"
    << "alignas(4) const unsigned char " << symbol << "[" << image.size() << "] = {";
  for (std::size_t i = 0; i < image.size(); ++i) {
    if (i % 16 == 0) s << "\n ";
    char buf[8];
    std::snprintf(buf, sizeof buf, " 0x%02x,", image[i]);
    s << buf;
  }
  s << "\n};\n";
  s << "const std::size_t " << symbol << "_size = sizeof(" << symbol << ");\n";
  return s.str();
}

int Run(int argc, char** argv) {
  std::string source, header, imageOut, archiveDir, catalogue, symbol = "g_builtinMessageImage";
  std::uint32_t stamp = 0;
  bool haveStamp = false;
  std::vector<std::pair<std::string, std::string>> translations;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail("msggen", "missing value for " + a);
      return argv[++i];
    };
    if (a == "--source")
      source = value();
    else if (a == "--header")
      header = value();
    else if (a == "--image")
      imageOut = value();
    else if (a == "--archive-dir")
      archiveDir = value();
    else if (a == "--catalogue")
      catalogue = value();
    else if (a == "--image-symbol")
      symbol = value();
    else if (a == "--stamp") {
      stamp = static_cast<std::uint32_t>(std::stoul(value()));
      haveStamp = true;
    } else if (a == "--translation") {
      std::string v = value();
      auto eq = v.find('=');
      if (eq == std::string::npos || eq == 0) Fail("msggen", "--translation wants LANG=file");
      translations.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else {
      Fail("msggen", "unknown argument " + a);
    }
  }
  if (source.empty() || header.empty() || imageOut.empty() || !haveStamp)
    Fail("msggen", "--source, --stamp, --header and --image are required");

  auto msgs = ReadSource(source);
  std::set<std::string> names;
  std::vector<std::string> english;
  for (const Message& m : msgs) {
    names.insert(m.name);
    english.push_back(m.text);
  }
  auto image = BuildImage(msgs, english, stamp, source);
  WriteFile(header, Header(msgs, stamp, catalogue));
  WriteFile(imageOut, ImageSource(image, symbol));

  if (!archiveDir.empty()) {
    if (catalogue.empty()) Fail("msggen", "--archive-dir needs --catalogue");
    std::filesystem::path dir(archiveDir);
    // English is compiled in: the root entry stays empty.
    WriteFile(dir / catalogue, std::string());
    for (const auto& [lang, file] : translations) {
      auto given = ReadTranslation(file, names);
      std::vector<std::string> texts = english;
      for (std::size_t k = 0; k < msgs.size(); ++k) {
        auto it = given.find(msgs[k].name);
        if (it != given.end()) texts[k] = it->second;
      }
      auto translated = BuildImage(msgs, texts, stamp, file);
      WriteFile(dir / lang / catalogue, std::string(translated.begin(), translated.end()));
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "msggen: " << e.what() << "\n";
    return 1;
  }
}

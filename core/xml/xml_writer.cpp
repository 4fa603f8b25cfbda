/*
 * Turns an element tree into UTF-8 text by a recursive walk that gathers bytes in one shared
 * buffer and hands them to the output in large pieces. Layout and content meet where texts and
 * children mix: a space next to a child may be written as a line break, while other spaces at an
 * edge or in a run go out as character references. Texts with line feeds go into CDATA when their
 * characters allow it. The entry point owns the buffer and forces out what is left at the end.
 */
#include "core/xml/xml_writer.h"

#include <cstdio>

#include "core/include/file/file.h"
#include "core/xml/xml_tag.h"

namespace {

using Common::UString;

bool IsHighSurrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Appends one code point (never a surrogate) as UTF-8.
void AppendUtf8(std::string& out, unsigned c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The code point at text[i]: a surrogate pair is joined (and i moved onto its
// second unit); a lone surrogate is returned as it is.
unsigned CodePointAt(const UString& text, std::size_t& i) {
  unsigned u = text[i];
  if (IsHighSurrogate(u) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
    ++i;
    // Ten bits come from each half: D83D DE00 gives 0x10000 + (0x3D << 10 | 0x200) = 0x1F600.
    return 0x10000 + ((u & 0x3FF) << 10 | (text[i] & 0x3FF));
  }
  return u;
}

bool IsLoneSurrogate(const UString& text, std::size_t i) {
  unsigned u = text[i];
  if (IsHighSurrogate(u)) return !(i + 1 < text.size() && IsLowSurrogate(text[i + 1]));
  if (IsLowSurrogate(u)) return !(i > 0 && IsHighSurrogate(text[i - 1]));
  return false;
}

// Characters that only a character reference carries through the reader.
bool NeedsReference(const UString& text, std::size_t i) {
  unsigned u = text[i];
  return u <= 0x20 || u == 0xFFFE || u == 0xFFFF || IsLoneSurrogate(text, i);
}

bool FitsCData(const UString& text) {
  // CDATA is used just for texts with a line feed, which would otherwise become a reference. No
  // reference works inside CDATA, so a carriage return, a lone surrogate or the end mark "]]>"
  // sends the whole text back to escaping.
  if (text.find(u'\n') == UString::npos) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned u = text[i];
    if (u < 0x20 && u != '\t' && u != '\n') return false;
    if (u == 0xFFFE || u == 0xFFFF || IsLoneSurrogate(text, i)) return false;
    if (u == ']' && i + 2 < text.size() && text[i + 1] == ']' && text[i + 2] == '>') return false;
  }
  return true;
}

void AppendReference(std::string& line, unsigned u) {
  // The largest UTF-16 unit gives "&#65535;", 8 characters, so 16 bytes are enough.
  char ref[16];
  int n = std::snprintf(ref, sizeof ref, "&#%u;", u);
  line.append(ref, static_cast<std::size_t>(n));
}

void WriteComment(std::string& line, const UString& text) {
  line += "<!-- ";
  char previous = ' ';
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Tested before CodePointAt moves i onto the second unit of a pair. References do not work
    // inside a comment, so these characters become U+FFFD; the mask catches the last two code
    // points of each plane, such as 0x1FFFE.
    bool lone = IsLoneSurrogate(text, i);
    unsigned c = CodePointAt(text, i);
    if (lone || (c & 0xFFFE) == 0xFFFE) c = 0xFFFD;
    if (c == '\n') {
      line += "\r\n";
    } else if (c == '-' && previous == '-') {
      line += "\xE2\x80\x8B-";  // U+200B keeps "--" out of the comment
    } else {
      AppendUtf8(line, c);
    }
    // The last byte written counts, so in "---" the second and the third hyphen each get a
    // separator.
    previous = line.back();
  }
  line += " -->";
}

// Writes the pending bytes once enough have gathered; the byte stream is the
// same as writing each line at once.
void Spill(std::string& line, o_file& output, bool force) {
  if (line.empty() || (!force && line.size() < 65536)) return;
  output.Write(line.data(), line.size());
  line.clear();
}

void WriteElementTo(const xml_tag& element, o_file& output, int level, std::string& line) {
  if (element.Name == "!--" && !element.Text.empty()) {
    WriteComment(line, element.Text[0]);
    Spill(line, output, false);
    return;
  }
  line += '<';
  line += element.Name;
  for (const auto& [name, value] : element.Attributes) {
    line += ' ';
    line += name;
    line += "=\"";
    EscapeXmlText(line, value, true);
    line += '"';
  }
  // The root of an indented document (level 0) never takes this short form: it gets a separate end
  // tag even when it is empty.
  if (level != 0 && element.Children.empty() && element.Text.size() == 1) {
    if (element.Text[0].empty()) {
      line += level > 0 ? " />" : "/>";
    } else {
      line += '>';
      EscapeXmlText(line, element.Text[0], false);
      line += "</";
      line += element.Name;
      line += '>';
    }
    Spill(line, output, false);
    return;
  }
  line += '>';
  const int childLevel = level < 0 ? -1 : level + 1;
  auto lineBreak = [&] {
    line += "\r\n";
    if (level >= 0) line.append(static_cast<std::size_t>(level + 1), '\t');
  };
  for (std::size_t i = 0; i < element.Text.size(); ++i) {
    const bool last = i >= element.Children.size();
    bool lineEnd = false;
    UString text = element.Text[i];
    if (text.empty()) {
      lineEnd = level >= 0;
    } else {
      bool lineAfter = level >= 0;
      bool write = true;
      if (!last && text.back() == u' ') {
        // The reader turns the line break back into this space.
        text.pop_back();
        // A single space before a child is written as nothing but the line break, even without
        // indentation.
        if (text.empty()) {
          lineEnd = true;
          write = false;
        } else {
          lineAfter = true;
        }
      }
      if (write) {
        // Here the line break stands for the space after a child. Without indentation, the texts
        // "a " and " b" around a child come out as a, CRLF, the child, CRLF, b. In the first text
        // a leading space stays and is escaped. The size test leaves at least one character to
        // write.
        if (i != 0 && text.size() >= 2 && text[0] == u' ') {
          text.erase(0, 1);
          lineBreak();
        } else if (level != -1) {
          lineBreak();
        }
        EscapeXmlText(line, text, false);
        lineEnd = lineAfter;
      }
    }
    if (lineEnd) {
      line += "\r\n";
      // No indent after the last text: the end tag comes next and gets its own, one TAB shallower,
      // below.
      if (!last && level >= 0) line.append(static_cast<std::size_t>(level + 1), '\t');
    }
    if (last) break;
    // Spilling between children keeps the buffer from growing with the whole document.
    Spill(line, output, false);
    WriteElementTo(*element.Children[i], output, childLevel, line);
  }
  if (level > 0) line.append(static_cast<std::size_t>(level), '\t');
  line += "</";
  line += element.Name;
  line += '>';
  Spill(line, output, false);
}

}  // namespace

void EscapeXmlText(std::string& line, const UString& text, bool attribute) {
  if (!attribute && text.empty()) return;
  if (!attribute && FitsCData(text)) {
    line += "<![CDATA[";
    for (std::size_t i = 0; i < text.size(); ++i) {
      unsigned c = CodePointAt(text, i);
      if (c == '\n') {
        line += "\r\n";
      } else {
        AppendUtf8(line, c);
      }
    }
    line += "]]>";
    return;
  }
  // A space is written plainly only when the character before it was not a plain space, and never
  // at either end of the text: "a  b" becomes "a &#32;b".
  bool spaceOk = false;
  // Wraps around for an empty attribute value, for which the loop does not run.
  const std::size_t lastIndex = text.size() - 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned u = text[i];
    if (u == ' ' && spaceOk && i != lastIndex) {
      line += ' ';
      spaceOk = false;
      continue;
    }
    spaceOk = true;
    if (NeedsReference(text, i)) {
      AppendReference(line, u);
    } else if (u == '<') {
      line += "&lt;";
    } else if (u == '&') {
      line += "&amp;";
    } else if (u == '"' && attribute) {
      line += "&quot;";
    } else {
      // CodePointAt may move i past a pair. Lone halves went out as references above, so
      // AppendUtf8 gets no surrogate.
      AppendUtf8(line, CodePointAt(text, i));
    }
  }
}

void WriteXmlElement(const xml_tag& element, o_file& output, int level) {
  std::string line;
  WriteElementTo(element, output, level, line);
  Spill(line, output, true);
}

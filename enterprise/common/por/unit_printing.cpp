/*
 * Writes a unit tree as text by recursion through PrintUnit. PrintUnit writes the indent, prefix
 * and name, then lets the unit's Accept pick the ValuePrinter handler that appends label and
 * value. The handlers for arrays and composites walk their items with a processor that calls
 * PrintUnit again, two spaces deeper. The newLines flag travels down with each call, and the
 * traits switch it off for everything beneath them.
 */
#include "enterprise/common/por/unit_printing.h"

#include <cinttypes>
#include <cstdio>

#include "core/common/guid.h"
#include "core/common/text_conversion.h"
#include "enterprise/common/por/unit_queries.h"
#include "enterprise/common/por/value_type.h"

namespace Por::Util {
namespace {

// True when every surrogate of the text is half of a pair. The converter
// writes unpaired ones as three-byte forms that are no UTF-8, so they are
// found here.
bool ConvertsToUtf8(const Common::UString& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Common::UChar16 unit = text[i];
    if (unit < 0xD800 || unit > 0xDFFF) continue;
    // A low half reached here has no high half before it, because the low half of a good pair is
    // skipped below. D83D DE00 passes, while DE00 alone, or D83D at the end of the text, fails.
    if (unit > 0xDBFF || i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
    ++i;
  }
  return true;
}

// UTF-8, or the low byte of each code unit when the text does not convert.
void WriteText(std::ostream& out, const Common::UString& text) {
  std::string utf8;
  if (ConvertsToUtf8(text) && Utf16ToUtf8(utf8, text.c_str(), text.size()).first) {
    out << utf8;
    return;
  }
  // One byte per code unit, so 0x20AC comes out as 0xAC and the output need not be valid UTF-8.
  for (Common::UChar16 unit : text) out << static_cast<char>(unit & 0xFF);
}

void EndLine(std::ostream& out, bool newLines) {
  // Flushes with each line, so the lines finished so far have left the stream's buffer if the
  // program stops in mid-dump.
  if (newLines) out << '\n' << std::flush;
}

template <class... Args>
void WriteFormatted(std::ostream& out, const char* format, Args... args) {
  // Ample for the formats used here: the longest, the LineTag one, needs 11 characters of label,
  // up to 16 hex digits and the terminator. Longer output would be cut off by snprintf and not
  // overrun the buffer.
  char text[64];
  std::snprintf(text, sizeof text, format, args...);
  out << text;
}

// " Code = ... LineTag = ... Message = ..." of one error node.
void WriteErrorNode(std::ostream& out, const Common::Error& error) {
  const Common::ErrorInfo* node = error.GetInfo();
  WriteFormatted(out, " Code = %u", static_cast<unsigned>(error.GetCode()));
  WriteFormatted(out, " LineTag = %" PRIx64, node ? node->location.id : std::uint64_t{0});
  const Common::UString text = error.GetText();
  if (!text.empty()) {
    out << " Message = ";
    WriteText(out, text);
  }
}

class TraitsPrinter : public ItemProcessor<const View::Trait> {
 public:
  TraitsPrinter(std::string indent, bool newLines, std::ostream& out)
      : m_indent(std::move(indent)), m_newLines(newLines), m_out(out) {}
  bool Process(const View::Trait& trait) override {
    // Everything of one trait stays on one line.
    PrintUnit(trait.GetUnit(), ToUtf16(trait.GetName().GetName()), m_indent, "[", false, m_out);
    const int kind = GetValueTypeIndex(trait.GetUnit());
    // The elements or properties have followed the container's name on the same line, so the
    // indent sets the bracket apart from the last of them. With an indent of two spaces, an array
    // trait x holding the int 1 prints as "  [x (Array)    0 (i) = 1  ]".
    if (kind == View::kArrayKind || kind == View::kCompositeKind) m_out << m_indent;
    m_out << ']';
    EndLine(m_out, m_newLines);
    return false;
  }

 private:
  std::string m_indent;
  bool m_newLines;
  std::ostream& m_out;
};

class CompositePrinter : public ItemProcessor<const View::Property> {
 public:
  CompositePrinter(std::string indent, bool newLines, std::ostream& out)
      : m_indent(std::move(indent)), m_newLines(newLines), m_out(out) {}
  bool Process(const View::Property& property) override {
    PrintUnit(property.GetUnit(), ToUtf16(property.GetName().GetName()), m_indent, "", m_newLines, m_out);
    return false;
  }

 private:
  std::string m_indent;
  bool m_newLines;
  std::ostream& m_out;
};

class ArrayPrinter : public ItemProcessor<const View::Unit> {
 public:
  ArrayPrinter(std::string indent, bool newLines, std::ostream& out)
      : m_indent(std::move(indent)), m_newLines(newLines), m_out(out) {}
  bool Process(const View::Unit& element) override {
    // Elements have no names of their own, so their running position serves as one: 0, 1, 2.
    PrintUnit(element, ToUtf16(std::to_string(m_counter++).c_str()), m_indent, "", m_newLines, m_out);
    return false;
  }

 private:
  std::string m_indent;
  std::uint64_t m_counter = 0;
  bool m_newLines;
  std::ostream& m_out;
};

struct ValuePrinter {
  const View::Traits* traits;
  const std::string& indent;
  bool newLines;
  std::ostream& out;

  // The value ends up in C varargs, so the format must match the argument's type; the handlers
  // therefore widen the smaller integers to the long long types first.
  void Scalar(const char* label, const char* format, auto value) {
    out << " (" << label << ") = ";
    WriteFormatted(out, format, value);
    EndLine(out, newLines);
  }
  void Handle(const View::NilValue&) {
    out << " (NIL)";
    EndLine(out, newLines);
  }
  void Handle(const View::BoolValue& v) { Scalar("b", "%s", v.GetValue() ? "1" : "0"); }
  void Handle(const View::ByteValue& v) { Scalar("h", "%lli", static_cast<long long>(v.GetValue())); }
  void Handle(const View::SByteValue& v) { Scalar("a", "%lli", static_cast<long long>(v.GetValue())); }
  void Handle(const View::WordValue& v) { Scalar("t", "%llu", static_cast<unsigned long long>(v.GetValue())); }
  void Handle(const View::SWordValue& v) { Scalar("s", "%lli", static_cast<long long>(v.GetValue())); }
  void Handle(const View::DWordValue& v) { Scalar("j", "%llu", static_cast<unsigned long long>(v.GetValue())); }
  void Handle(const View::SDWordValue& v) { Scalar("i", "%lli", static_cast<long long>(v.GetValue())); }
  void Handle(const View::QWordValue& v) { Scalar("y", "%llu", v.GetValue()); }
  void Handle(const View::SQWordValue& v) { Scalar("x", "%lli", v.GetValue()); }
  void Handle(const View::DoubleValue& v) { Scalar("d", "%g", v.GetValue()); }
  void Handle(const View::BlobValue& v) {
    out << " (Blob) Size = " << v.GetValue().size();
    EndLine(out, newLines);
  }
  void Handle(const View::GuidValue& v) {
    out << " (Common::Guid) = " << GuidToString(v.GetValue());
    EndLine(out, newLines);
  }
  void Handle(const View::StringValue& v) {
    out << " (Common::String) = ";
    WriteText(out, v.GetValue());
    EndLine(out, newLines);
  }
  void Handle(const View::ErrorValue& v) {
    out << " (Common::Error)";
    WriteErrorNode(out, v.GetValue());
    EndLine(out, newLines);
    // Each cause goes two spaces deeper than the error it explains, and a cause with code 0 ends
    // the chain just as an empty one does.
    std::string depth = indent;
    for (Common::Error reason = v.GetValue().GetReason(); !reason.IsEmpty() && reason.GetCode() != 0;
         reason = reason.GetReason()) {
      depth += "  ";
      out << depth << "(SubError)";
      WriteErrorNode(out, reason);
      EndLine(out, newLines);
    }
  }
  void Handle(const View::ArrayValue& v) {
    out << " (Array)";
    EndLine(out, newLines);
    // Must come before the walk, or the container's traits would be listed after all its elements,
    // at the end of PrintUnit.
    PrintTraits();
    ArrayPrinter printer(indent + "  ", newLines, out);
    v.ForEach(printer);
  }
  void Handle(const View::CompositeValue& v) {
    out << " (Composite)";
    EndLine(out, newLines);
    PrintTraits();
    CompositePrinter printer(indent + "  ", newLines, out);
    v.ForEach(printer);
  }
  // Prints the traits at most once: the pointer is cleared afterwards, so the call that closes
  // PrintUnit does nothing for a container that has already listed them.
  void PrintTraits() {
    if (!traits) return;
    TraitsPrinter printer(indent + "  ", newLines, out);
    traits->ForEach(printer);
    traits = nullptr;
  }
};

}  // namespace

void DumpUnit(const View::Unit& unit, const std::string& indent, std::ostream& out, bool newLines) {
  PrintUnit(unit, ToUtf16("Root"), indent, "", newLines, out);
}

void PrintUnit(const View::Unit& unit, const Common::UString& name, const std::string& indent,
               const std::string& prefix, bool newLines, std::ostream& out) {
  out << indent << prefix;
  WriteText(out, name);
  ValuePrinter printer{HasTraits(unit) ? &unit.GetTraits() : nullptr, indent, newLines, out};
  View::Detail::UnitVisitorAdaptor<ValuePrinter> visitor(&printer);
  unit.Accept(visitor);
  // No handler ran for a unit without a value, so its line, holding just the name, is still open.
  // Ending it here keeps the traits off that line.
  if (GetValueTypeIndex(unit) == View::kNoValueKind) EndLine(out, newLines);
  // Scalars, errors and units without a value print their traits here;
  // containers did so before their elements.
  printer.PrintTraits();
}

}  // namespace Por::Util

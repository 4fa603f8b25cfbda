/*
 * Builds, copies, edits and destroys element trees in which a parent owns its children and each
 * child points back through Parent. A new element has one empty text and no child; insertion and
 * removal then change Children and Text in step, which keeps one text more than children. The
 * attribute getters convert a value when asked, the numeric one by way of the narrowing one.
 */
#include "core/xml/xml_tag.h"

#include <cstdlib>

xml_tag::xml_tag(std::string name) : Name(std::move(name)), Text(1) {}

xml_tag::xml_tag(const xml_tag& other) : Name(other.Name), Attributes(other.Attributes), Text(other.Text) {
  Children.reserve(other.Children.size());
  for (const auto& child : other.Children) {
    Children.push_back(std::make_unique<xml_tag>(*child));
    Children.back()->Parent = this;
  }
}

xml_tag::~xml_tag() {
  // Large blocks go before the children: freeing a large block makes the
  // allocator first merge every small block freed so far, which after the
  // children would mean a second walk over the whole subtree's memory. The
  // children wait in a list threaded through their Parent fields.
  Text = xml_texts();
  xml_tag* first = nullptr;
  // Walking backwards makes the list run in document order: for children A, B, C the head ends as
  // A, linked to B, then C.
  for (auto it = Children.rbegin(); it != Children.rend(); ++it) {
    xml_tag* child = it->release();
    if (!child) continue;
    child->Parent = first;
    first = child;
  }
  std::vector<std::unique_ptr<xml_tag>>().swap(Children);
  while (first) {
    xml_tag* next = first->Parent;
    delete first;
    first = next;
  }
}

Common::UString xml_tag::getString(const std::string& name, const Common::UString& def) const {
  auto it = Attributes.find(name);
  return it == Attributes.end() ? def : it->second;
}

std::string xml_tag::getStringA(const std::string& name, const std::string& def) const {
  auto it = Attributes.find(name);
  if (it == Attributes.end()) return def;
  std::string out(it->second.size(), '\0');
  // A unit above 0xFF loses its high byte: 0x0141 comes out as 0x41, 'A'.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(it->second[i] & 0xFF);
  return out;
}

uint32_t xml_tag::getUInt(const std::string& name, uint32_t def) const {
  // Presence is tested apart from the parse, so a value without digits gives 0, not `def`; "12px"
  // gives 12.
  if (Attributes.find(name) == Attributes.end()) return def;
  std::string narrow = getStringA(name, std::string());
  return static_cast<uint32_t>(std::strtoul(narrow.c_str(), nullptr, 10));
}

void xml_tag::setString(const std::string& name, const Common::UString& value) { Attributes[name] = value; }

xml_tag* xml_tag::insertChild(std::size_t textPos, std::unique_ptr<xml_tag> child) {
  if (textPos > Text.size()) textPos = Text.size();
  // With texts a and b around one child X, position 1 gives a, new child, empty, X, b, while
  // position 0 gives empty, new child, a, X, b.
  std::size_t childPos = textPos == 0 ? 0 : textPos - 1;
  child->Parent = this;
  xml_tag* raw = child.get();
  Children.insert(Children.begin() + static_cast<std::ptrdiff_t>(childPos), std::move(child));
  Text.insert(textPos, Common::UString());
  return raw;
}

xml_tag* xml_tag::insertChildAt(std::size_t childPos, std::unique_ptr<xml_tag> child) {
  if (childPos > Children.size()) childPos = Children.size();
  child->Parent = this;
  xml_tag* raw = child.get();
  Children.insert(Children.begin() + static_cast<std::ptrdiff_t>(childPos), std::move(child));
  // The text that stood at this position now follows the new child, also when appending: a, X, b
  // becomes a, X, empty, new child, b.
  Text.insert(childPos, Common::UString());
  return raw;
}

bool xml_tag::removeChild(xml_tag* child) {
  std::size_t i = 0;
  while (i < Children.size() && Children[i].get() != child) ++i;
  if (i == Children.size()) return false;
  const xml_texts& texts = Text;  // reading alone leaves empty texts unallocated
  Common::UString prev = texts[i];
  Common::UString next = texts[i + 1];
  bool nextIsLast = i + 2 == Text.size();
  // The reader never yields doubled, leading or trailing spaces; keep it so.
  if (!prev.empty() && prev.back() == u' ' && ((!next.empty() && next[0] == u' ') || (next.empty() && nextIsLast))) {
    prev.pop_back();
  } else if (prev.empty() && i == 0 && !next.empty() && next[0] == u' ') {
    next.erase(0, 1);
  }
  // The stored text is tested too: when it was a single space trimmed away above, both parts are
  // empty but the old space must still be overwritten.
  if (!prev.empty() || !next.empty() || !texts[i].empty()) Text[i] = prev + next;
  // Released first, or erase would delete the element that the caller now owns.
  Children[i].release();
  Children.erase(Children.begin() + static_cast<std::ptrdiff_t>(i));
  Text.erase(i + 1);
  return true;
}

// Three documents, each parsed and freed by a whole process of this program
// (--parse) and by `xmllint --noout`, alternating: a 20 MB registry file, a
// flat document of 2 million empty elements and one 20 MB text. Prints the
// time and the peak memory of both.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/include/file/file.h"
#include "core/xml/xml_tag.h"
#include "tests/core/common/bench_support.h"

namespace {

// A file that knows its size, as the installer's own files do.
class DescriptorInput : public si_file {
 public:
  explicit DescriptorInput(int fd) : m_fd(fd) {}
  void Read(void* buffer, uint64_t size, uint64_t& count) override {
    count = 0;
    ssize_t n = ::read(m_fd, buffer, size);
    if (n > 0) count = static_cast<uint64_t>(n);
  }
  void Rewind() override { ::lseek(m_fd, 0, SEEK_SET); }
  uint64_t Size() override {
    struct stat st {};
    return ::fstat(m_fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }

 private:
  int m_fd;
};

std::string Registry(std::size_t target) {
  std::string doc = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<registry>\r\n";
  for (unsigned i = 0; doc.size() < target; ++i) {
    doc += "\t<key name=\"Key" + std::to_string(i) + "\">\r\n";
    doc += "\t\t<value name=\"Path\" type=\"string\">&#32;/usr/lib/Zorvani/product &amp; more text " +
           std::to_string(i) + "</value>\r\n";
    doc += "\t\t<value name=\"Count\" type=\"dword\">" + std::to_string(i * 7) + "</value>\r\n";
    doc +=
        "\t\t<value name=\"Lines\" type=\"multi\"><![CDATA[first line\r\nsecond line "
        "\xC3\xA9\xE2\x82\xAC]]></value>\r\n";
    doc += "\t\t<!-- comment " + std::to_string(i) + " -->\r\n";
    doc += "\t</key>\r\n";
  }
  return doc + "</registry>\r\n";
}

std::string Flat(unsigned elements) {
  std::string doc = "<r>";
  doc.reserve(8 + 4 * std::size_t(elements));
  for (unsigned i = 0; i < elements; ++i) doc += "<e/>";
  return doc + "</r>\n";
}

// One text without white space, like an embedded Base64 payload.
std::string OneText(std::size_t size) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string doc = "<r>";
  unsigned state = 1;
  for (std::size_t i = 0; i < size; ++i) doc += kAlphabet[((state = state * 1103515245u + 12345u) >> 16) & 63];
  return doc + "</r>\n";
}

// Parses and frees the document, as xmllint --noout does.
int Parse(const char* path) {
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) return 1;
  DescriptorInput input(fd);
  xml_document root;
  unsigned line = 0, column = 0;
  const bool ok = ParseXmlDocument(root, input, line, column);
  root.reset();
  ::close(fd);
  if (!ok) std::fprintf(stderr, "bench_xml: %s fails at %u:%u\n", path, line, column);
  return ok ? 0 : 1;
}

// `huge` lifts xmllint's limit of 10 MB on one text, which it would refuse.
bool Compare(const char* what, const std::string& path, const std::string& doc, bool huge = false) {
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW, 0600);
  if (fd < 0 || ::write(fd, doc.data(), doc.size()) != static_cast<ssize_t>(doc.size())) return false;
  ::close(fd);
  Bench::Side ours, peer;
  std::vector<std::string> xmllint = {"xmllint", "--noout", path};
  if (huge) xmllint.insert(xmllint.begin() + 1, "--huge");
  const char* peerName = huge ? "xmllint --noout --huge" : "xmllint --noout";
  Bench::Alternate(Bench::kMinimumRounds, {Bench::SelfPath(), "--parse", path}, xmllint, ours, peer);
  Bench::PrintTimes(what, peerName, ours, peer);
  Bench::PrintMemory(what, peerName, ours, peer);
  if (!ours.ok) std::fprintf(stderr, "bench_xml: our parse of %s failed\n", path.c_str());
  if (!peer.ok) std::fprintf(stderr, "bench_xml: xmllint on %s failed\n", path.c_str());
  ::unlink(path.c_str());
  return ours.ok && peer.ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (int rc = Bench::MeasureMode(argc, argv); rc >= 0) return rc;
  if (argc == 3 && std::strcmp(argv[1], "--parse") == 0) return Parse(argv[2]);
  Bench::ScratchDir dir;
  if (!dir.ok()) return 1;
  bool ok = Compare("xml 20 MB registry document", dir / "registry.xml", Registry(20u << 20));
  ok = Compare("xml flat, 2 million empty elements", dir / "flat.xml", Flat(2000000)) && ok;
  ok = Compare("xml one 20 MB text", dir / "text.xml", OneText(20u << 20), true) && ok;
  return ok ? 0 : 1;
}

// Parses a generated 20 MB document with ParseXmlDocument and with
// `xmllint --noout`, and prints both times, their ratio and peak memory.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/include/file/file.h"
#include "core/xml/xml_tag.h"

namespace {

class DescriptorInput : public i_file {
 public:
  explicit DescriptorInput(int fd) : m_fd(fd) {}
  void Read(void* buffer, uint64_t size, uint64_t& count) override {
    count = 0;
    ssize_t n = ::read(m_fd, buffer, size);
    if (n > 0) count = static_cast<uint64_t>(n);
  }

 private:
  int m_fd;
};

std::string Generate(std::size_t target) {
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

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
  char dir[] = "/tmp/dornick.XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string path = std::string(dir) + "/bench.xml";
  std::string doc = Generate(20u << 20);
  int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW, 0600);
  if (fd < 0 || ::write(fd, doc.data(), doc.size()) != static_cast<ssize_t>(doc.size())) return 1;
  ::close(fd);
  doc.clear();
  doc.shrink_to_fit();

  fd = ::open(path.c_str(), O_RDONLY);
  DescriptorInput input(fd);
  xml_document root;
  unsigned line = 0, column = 0;
  auto start = std::chrono::steady_clock::now();
  bool ok = ParseXmlDocument(root, input, line, column);
  double ours = Seconds(start);
  ::close(fd);
  std::size_t keys = root ? root->Children.size() : 0;
  root.reset();
  struct rusage self {};
  getrusage(RUSAGE_SELF, &self);

  start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("xmllint", "xmllint", "--noout", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  double peer = Seconds(start);
  struct rusage children {};
  getrusage(RUSAGE_CHILDREN, &children);

  std::printf(
      "xml: parse 20 MB document (%zu keys, %s): ParseXmlDocument %.3f s, xmllint --noout %.3f s%s, ratio %.2f\n", keys,
      ok ? "ok" : "FAILED", ours, peer, WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : " (xmllint failed)",
      ours / peer);
  std::printf("xml: peak memory: bench process %ld MB (tree included), xmllint %ld MB\n", self.ru_maxrss / 1024,
              children.ru_maxrss / 1024);
  ::unlink(path.c_str());
  ::rmdir(dir);
  return ok ? 0 : 1;
}

// Writes a zip archive in the one form our zip reader accepts:
// single disk, no comment, no data descriptors, no encryption, no extra
// fields; files deflated, directories and empty files stored.
//
//   zip_writer --list LIST --output OUT.zip [--sort] [--mtime EPOCH] [--align N]
//
// LIST has one entry per line: NAME<TAB>SOURCE for a file (deflated),
// NAME<TAB>SOURCE<TAB>stored for a file kept uncompressed, NAME/ for a
// directory. Entries are written in list order, or with --sort in
// case-insensitive order of their names. Every entry gets the time EPOCH
// (UTC, default 2026-01-01), so that the archive is reproducible. With
// --align N the data of every non-empty stored file starts at a multiple of N
// bytes from the archive's start, so that a reader can use it in place; zero
// bytes before its local header fill the gap.
#include <zlib.h>

#include <strings.h>
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Entry {
  std::string name;
  std::string source;
  bool directory = false;
  bool stored = false;
};

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot open " + path);
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) Fail("cannot read " + path);
  return s.str();
}

std::vector<Entry> ReadList(const std::string& path) {
  std::vector<Entry> out;
  std::istringstream in(ReadAll(path));
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (line.empty()) continue;
    std::string where = path + ":" + std::to_string(n);
    Entry e;
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
      auto tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    e.name = fields[0];
    if (e.name.size() > 0xFFFF) Fail(where + ": entry name too long for a zip header");
    if (e.name.empty() || e.name[0] == '/' || e.name.find('\\') != std::string::npos ||
        e.name.find("..") != std::string::npos)
      Fail(where + ": bad entry name '" + e.name + "'");
    if (e.name.back() == '/') {
      if (fields.size() != 1) Fail(where + ": a directory entry takes no source");
      e.directory = e.stored = true;
    } else {
      if (fields.size() < 2 || fields.size() > 3 || fields[1].empty()) Fail(where + ": expected NAME<TAB>SOURCE");
      e.source = fields[1];
      if (fields.size() == 3) {
        if (fields[2] != "stored") Fail(where + ": unknown method '" + fields[2] + "'");
        e.stored = true;
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::string Deflate(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    Fail("deflateInit2 failed");
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) Fail("deflate failed");
  return out;
}

void Put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

std::uint32_t Check32(std::uint64_t v, const std::string& what) {
  if (v >= 0xFFFFFFFFull) Fail(what + " too large for a zip without zip64");
  return static_cast<std::uint32_t>(v);
}

}  // namespace

int main(int argc, char** argv) try {
  std::string list, output;
  bool sort = false;
  std::time_t mtime = 1767225600;  // 2026-01-01T00:00:00Z
  std::uint64_t align = 1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail(a + " needs a value");
      return argv[++i];
    };
    if (a == "--list")
      list = value();
    else if (a == "--output")
      output = value();
    else if (a == "--sort")
      sort = true;
    else if (a == "--mtime")
      mtime = static_cast<std::time_t>(std::stoll(value()));
    else if (a == "--align") {
      align = std::stoull(value());
      if (align < 1 || align > 65536) Fail("--align takes 1 to 65536");
    } else
      Fail("unknown argument " + a);
  }
  if (list.empty() || output.empty())
    Fail("usage: zip_writer --list LIST --output OUT.zip [--sort] [--mtime EPOCH] [--align N]");

  auto entries = ReadList(list);
  if (sort)
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& x, const Entry& y) { return strcasecmp(x.name.c_str(), y.name.c_str()) < 0; });
  if (entries.size() >= 0xFFFF) Fail("too many entries");

  std::tm tm{};
  gmtime_r(&mtime, &tm);
  if (tm.tm_year < 80) Fail("--mtime before 1980");
  const std::uint32_t dosTime = static_cast<std::uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  const std::uint32_t dosDate =
      static_cast<std::uint32_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);

  std::string archive, central;
  for (const auto& e : entries) {
    std::string data = e.directory ? std::string() : ReadAll(e.source);
    const std::uint32_t size = Check32(data.size(), e.name);
    const bool stored = e.stored || data.empty();
    std::string body = stored ? data : Deflate(data);
    const std::uint32_t packed = Check32(body.size(), e.name);
    const std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(size)));
    const std::uint32_t method = stored ? 0 : 8;
    const std::uint32_t needed = (stored && !e.directory) ? 10 : 20;
    if (stored && size > 0) archive.append((align - (archive.size() + 30 + e.name.size()) % align) % align, '\0');
    const std::uint32_t offset = Check32(archive.size(), "archive");

    std::string common;  // the fields shared by the local header and the central entry
    Put16(common, needed);
    Put16(common, 0);  // flags: no data descriptor, no encryption
    Put16(common, method);
    Put16(common, dosTime);
    Put16(common, dosDate);
    Put32(common, crc);
    Put32(common, packed);
    Put32(common, size);
    Put16(common, static_cast<std::uint32_t>(e.name.size()));
    Put16(common, 0);  // extra field length

    Put32(archive, 0x04034b50);
    archive += common;
    archive += e.name;
    archive += body;

    Put32(central, 0x02014b50);
    Put16(central, (3 << 8) | 20);  // made by: Unix, 2.0
    central += common;
    Put16(central, 0);  // comment length
    Put16(central, 0);  // disk number
    Put16(central, 0);  // internal attributes
    Put32(central, e.directory ? (040755u << 16) | 0x10 : 0100644u << 16);
    Put32(central, offset);
    central += e.name;
  }
  const std::uint32_t cdOffset = Check32(archive.size(), "archive");
  const std::uint32_t cdSize = Check32(central.size(), "central directory");
  archive += central;
  Put32(archive, 0x06054b50);
  Put16(archive, 0);
  Put16(archive, 0);
  Put16(archive, static_cast<std::uint32_t>(entries.size()));
  Put16(archive, static_cast<std::uint32_t>(entries.size()));
  Put32(archive, cdSize);
  Put32(archive, cdOffset);
  Put16(archive, 0);  // no comment
  Check32(archive.size(), "archive");

  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
  out.close();
  if (!out) Fail("cannot write " + output);
  return 0;
} catch (const std::exception& ex) {
  std::cerr << "zip_writer: " << ex.what() << "\n";
  return 1;
}
